# The tests that compare whole frames with stored pictures (support/golden.h) also carry the label
# "golden", so that scripts/update_golden.sh runs just them.
foreach(test gfx_golden_gl_test sample_my_game_gl_test examples_sprites_gl_test tools_convert_picture_gl_test)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY LABELS golden)
  endif()
endforeach()
