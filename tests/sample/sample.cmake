# The sample's tests: MyGame frame by frame in the real engine (links the sample's library), and the
# sample program itself run as a process (with velk_close_window to close its window). Without the
# sample (VELK_SAMPLES off) they are neither built nor run.
foreach(target sample_my_game_gl_test sample_soak_gl_test sample_sample_process_gl_test)
  if(TARGET ${target} AND NOT VELK_SAMPLES)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_tests_properties(${target} PROPERTIES DISABLED TRUE)
  endif()
endforeach()
if(NOT VELK_SAMPLES)
  return()
endif()
if(TARGET sample_my_game_gl_test)
  target_link_libraries(sample_my_game_gl_test PRIVATE animated_characters_game)
endif()
if(TARGET sample_soak_gl_test)
  target_link_libraries(sample_soak_gl_test PRIVATE animated_characters_game)
endif()
if(TARGET sample_sample_process_gl_test)
  add_dependencies(sample_sample_process_gl_test animated_characters velk_close_window)
  target_compile_definitions(sample_sample_process_gl_test PRIVATE
    VELK_SAMPLE_PROGRAM="$<TARGET_FILE:animated_characters>"
    VELK_CLOSE_WINDOW="$<TARGET_FILE:velk_close_window>")
endif()
