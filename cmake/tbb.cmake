# Work split across threads (a model crowd's members): oneTBB from the system (Debian libtbb-dev),
# found as its own CMake package `TBB::tbb`. Only the library's sources include its headers, so a
# user of velk links it but never compiles against it.
#
# The installed package runs this file too (VELK_PACKAGE_DEPENDENCIES set): there a missing TBB makes
# find_package(velk) fail, naming the Debian package.
find_package(TBB CONFIG QUIET)
if(NOT TBB_FOUND)
  string(CONCAT _velk_tbb_message "velk needs oneTBB's CMake package (Debian package libtbb-dev), and "
                "it was not found. Install it or point CMAKE_PREFIX_PATH / TBB_DIR at it.")
  if(VELK_PACKAGE_DEPENDENCIES)
    set(velk_FOUND FALSE)
    set(velk_NOT_FOUND_MESSAGE "${_velk_tbb_message}")
    unset(_velk_tbb_message)
    return()
  endif()
  message(FATAL_ERROR "${_velk_tbb_message}")
endif()
if(VELK_PACKAGE_DEPENDENCIES)
  return()
endif()
target_link_libraries(velk PRIVATE TBB::tbb)
