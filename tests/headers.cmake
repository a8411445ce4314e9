# Every public header compiles on its own, and included twice in a row: one generated source per
# header under velk/ (new headers are picked up at the next build), all in the object library
# velk_headers, which the default build compiles (not the sanitizer build: the check needs one build).
if(VELK_SANITIZE)
  return()
endif()
file(GLOB_RECURSE velk_checked_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/velk/*.h)
# The library-internal headers (internal/velk_internal/) likewise, with the library's private include path.
file(GLOB_RECURSE velk_internal_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/internal
  ${PROJECT_SOURCE_DIR}/internal/velk_internal/*.h)
list(APPEND velk_checked_headers ${velk_internal_headers})
set(velk_header_sources)
foreach(header ${velk_checked_headers})
  string(MAKE_C_IDENTIFIER ${header} id)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/headers/${id}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND velk_header_sources ${source})
endforeach()
add_library(velk_headers OBJECT ${velk_header_sources})
target_link_libraries(velk_headers PRIVATE velk::velk)
target_include_directories(velk_headers PRIVATE ${PROJECT_SOURCE_DIR}/internal)
