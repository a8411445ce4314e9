// The library's version. The CMake package carries the same number (find_package(velk 0.2)); the
// build refuses to configure when the two differ.
//
//     std::printf("velk %s\n", VELK_VERSION_STRING);
//     static_assert(VELK_VERSION >= VELK_MAKE_VERSION(0, 2, 0));
#pragma once

#define VELK_VERSION_MAJOR 0
#define VELK_VERSION_MINOR 2
#define VELK_VERSION_PATCH 0
#define VELK_VERSION_STRING "0.2.0"

/// One comparable number per version: major * 10000 + minor * 100 + patch.
#define VELK_MAKE_VERSION(major, minor, patch) ((major) * 10000 + (minor) * 100 + (patch))
#define VELK_VERSION VELK_MAKE_VERSION(VELK_VERSION_MAJOR, VELK_VERSION_MINOR, VELK_VERSION_PATCH)
