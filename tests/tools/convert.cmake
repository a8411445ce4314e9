# The converter's tests (tools/*_test.cpp) link the converter's library and the importer, and run the
# converter program itself. The converter is built with the tools; without them (VELK_SAMPLES off,
# or the sanitizer build, which leaves the tools out) these tests are neither built nor run.
file(GLOB velk_convert_tests RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
list(TRANSFORM velk_convert_tests REPLACE "^(.*)\\.cpp$" "tools_\\1")
if(NOT VELK_SAMPLES OR VELK_SANITIZE)
  foreach(target ${velk_convert_tests})
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set_tests_properties(${target} PROPERTIES DISABLED TRUE)
  endforeach()
  return()
endif()
find_package(assimp CONFIG REQUIRED)
foreach(target ${velk_convert_tests})
  target_link_libraries(${target} PRIVATE velk_convert_lib assimp::assimp)
  add_dependencies(${target} velk_convert)
  target_compile_definitions(${target} PRIVATE VELK_CONVERT="$<TARGET_FILE:velk_convert>")
endforeach()
