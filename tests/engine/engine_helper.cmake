# The helper program of the engine's process-level tests (engine/process_test.cpp, engine/process_gl_test.cpp).
add_executable(engine_helper ${CMAKE_CURRENT_LIST_DIR}/engine_helper.cpp)
target_link_libraries(engine_helper PRIVATE velk::velk)
foreach(test engine_process_test engine_process_gl_test)
  if(TARGET ${test})
    add_dependencies(${test} engine_helper)
    target_compile_definitions(${test} PRIVATE VELK_ENGINE_HELPER="$<TARGET_FILE:engine_helper>")
  endif()
endforeach()
