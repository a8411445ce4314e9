# Image decoding for textures: stb_image from the system's libstb (Debian libstb-dev), which holds
# the compiled implementation; the engine includes <stb/stb_image.h> for the declarations only.
# The fuzz build compiles the implementation from the same header instead (cmake/stb_image.cpp), so
# the decoder is instrumented like the engine: the fuzzer sees its coverage and the sanitizers its
# memory errors.
#
# Each cmake/*.cmake file finds one dependency as an imported target `velk::<name>` and links it to
# velk. The installed package runs the same files to find the dependencies for its users; there
# VELK_PACKAGE_DEPENDENCIES is set and the file stops after the finding.
find_path(VELK_STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
if(VELK_FUZZ AND NOT VELK_PACKAGE_DEPENDENCIES)
  target_sources(velk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stb_image.cpp)
  # Third-party code: its warnings and its undefined-behaviour findings (int arithmetic that wraps in
  # header parsers, memcpy of 0 bytes from a null pointer) are not ours to fix. AddressSanitizer stays
  # on, so every read or write outside a buffer still stops the fuzzer.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/stb_image.cpp PROPERTIES COMPILE_OPTIONS
    "-w;-fno-sanitize=undefined")
  return()
endif()
find_library(VELK_STB_LIBRARY NAMES stb REQUIRED)
if(NOT TARGET velk::stb)
  add_library(velk::stb UNKNOWN IMPORTED)
  set_target_properties(velk::stb PROPERTIES
    IMPORTED_LOCATION "${VELK_STB_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${VELK_STB_INCLUDE_DIR}")
endif()
if(VELK_PACKAGE_DEPENDENCIES)
  return()
endif()
target_link_libraries(velk PUBLIC velk::stb)
