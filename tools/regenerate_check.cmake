# Runs the asset generator (with MODE, when given, before the directory) into OUT and compares every
# file it writes with the one in DATA.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} ${MODE} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the asset generator failed (${status})")
endif()
file(GLOB generated RELATIVE ${OUT} ${OUT}/*)
if(NOT generated)
  message(FATAL_ERROR "the asset generator wrote nothing")
endif()
foreach(name ${generated})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${DATA}/${name}
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${DATA}/${name} differs from what tools/asset_generator.cpp makes now: "
      "run velk_asset_generator ${MODE} ${DATA} and commit the result")
  endif()
endforeach()
