# The converter's tests (tools/*_test.cpp) link the converter's library and the importer, and run the
# converter program itself. The converter is built with the tools. The sanitizer build leaves the
# tools out (and the test command's sanitizer build the samples too), so there the converter is added
# here, built with the sanitizers, and its CPU tests run under them (its GL test does not exist
# there). Otherwise, without the tools (VELK_SAMPLES off), these tests are neither built nor run.
file(GLOB velk_convert_tests RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
list(TRANSFORM velk_convert_tests REPLACE "^(.*)\\.cpp$" "tools_\\1")
if(VELK_SANITIZE)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/velk_convert ${PROJECT_BINARY_DIR}/tools/velk_convert)
elseif(NOT VELK_SAMPLES)
  foreach(target ${velk_convert_tests})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      set_tests_properties(${target} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  return()
endif()
find_package(assimp CONFIG REQUIRED)
# The converter ended by SIGKILL once its pictures are written, as the system's out-of-memory killer
# could end it: what a killed conversion leaves behind. A program of the tests', never installed.
add_executable(velk_convert_killed ${CMAKE_CURRENT_LIST_DIR}/killed_convert.cpp)
target_link_libraries(velk_convert_killed PRIVATE velk_convert_lib)
foreach(target ${velk_convert_tests})
  if(NOT TARGET ${target})
    continue()
  endif()
  target_link_libraries(${target} PRIVATE velk_convert_lib assimp::assimp)
  add_dependencies(${target} velk_convert velk_convert_killed)
  target_compile_definitions(${target} PRIVATE VELK_CONVERT="$<TARGET_FILE:velk_convert>"
                                               VELK_CONVERT_KILLED="$<TARGET_FILE:velk_convert_killed>")
endforeach()
