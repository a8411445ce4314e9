# The examples' tests: each compiles its example's source with `main` renamed, and runs it in the test
# process (example_run.h); the viewer's test also runs the program itself. Without the samples
# (VELK_SAMPLES off) the examples do not exist and their tests are neither built nor run.
set(velk_example_tests examples_viewer_gl_test examples_input_gl_test examples_sprites_gl_test examples_first_gl_test
  examples_crowd_gl_test)
set(velk_example_sources viewer input sprites first crowd)
foreach(target source IN ZIP_LISTS velk_example_tests velk_example_sources)
  if(NOT TARGET ${target})
    continue()
  endif()
  if(NOT VELK_SAMPLES)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_tests_properties(${target} PROPERTIES DISABLED TRUE)
    continue()
  endif()
  set(example_source ${PROJECT_SOURCE_DIR}/examples/${source}/main.cpp)
  target_sources(${target} PRIVATE ${example_source})
  set_source_files_properties(${example_source} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_DEFINITIONS main=velk_example_main)
  target_link_libraries(${target} PRIVATE velk_examples_common)
endforeach()
if(VELK_SAMPLES AND TARGET examples_viewer_gl_test)
  add_dependencies(examples_viewer_gl_test velk_view)
  target_compile_definitions(examples_viewer_gl_test PRIVATE VELK_VIEW_PROGRAM="$<TARGET_FILE:velk_view>")
endif()
