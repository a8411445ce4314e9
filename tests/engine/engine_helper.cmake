# The helper program of the engine's process-level tests (engine/process_test.cpp, engine/process_gl_test.cpp).
add_executable(engine_helper ${CMAKE_CURRENT_LIST_DIR}/engine_helper.cpp)
target_link_libraries(engine_helper PRIVATE velk::velk)
foreach(test engine_process_test engine_process_gl_test)
  if(TARGET ${test})
    add_dependencies(${test} engine_helper)
    target_compile_definitions(${test} PRIVATE VELK_ENGINE_HELPER="$<TARGET_FILE:engine_helper>")
  endif()
endforeach()

# The sanitizer build leaves out the tests that need a display, but the process tests run the helper
# program, which is built with AddressSanitizer and UndefinedBehaviorSanitizer there: its whole run
# (start-up, frames, shut-down, the end of the process) is checked by them. Label gl: needs a display.
if(VELK_SANITIZE AND NOT TARGET engine_process_gl_test)
  add_executable(engine_process_gl_test ${CMAKE_CURRENT_LIST_DIR}/process_gl_test.cpp)
  target_link_libraries(engine_process_gl_test PRIVATE velk_test_support GTest::gtest_main)
  add_dependencies(engine_process_gl_test engine_helper)
  target_compile_definitions(engine_process_gl_test PRIVATE VELK_ENGINE_HELPER="$<TARGET_FILE:engine_helper>")
  add_test(NAME engine_process_gl_test COMMAND engine_process_gl_test WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(engine_process_gl_test PROPERTIES LABELS gl TIMEOUT 300)
endif()
