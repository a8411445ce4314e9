// How the model reader and `Model::load` build a `ModelFileError`'s place, step by step, as an error
// travels out of the nested reads: each level that catches it puts its own step in front
// ("indices[17]" becomes "parts[3].indices[17]"), and the outermost names the file.
//
// Internal to the library: this folder (internal/) is on the library's private include path only. It is
// not installed, and a program using velk, by add_subdirectory or by find_package, cannot include it.
//
// Use, inside the handler of the error being located:
//
//     try {
//         readPart(parts[index]);
//     } catch (const Exception& e) {
//         modelloader::rethrowWithin(e, "parts", index);
//     }
#pragma once

#include "velk/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::gfx::modelloader {

/// Raises the `velk::Exception` being handled again with `step` put in front of its place (a
/// `ModelFileError` keeps its reason and site; another exception becomes one, its message the reason).
/// Call only inside a `catch` block that caught `current`.
[[noreturn]] void rethrowWithin(const Exception& current, std::string_view step);
/// The same with the step "<key>[<index>]".
[[noreturn]] void rethrowWithin(const Exception& current, std::string_view key, std::size_t index);
/// Raises `current` again as a failure of `file`: a `ModelFileError` without a file gets it, any
/// other exception becomes a `ModelFileError` of the file with its message and raise site. Call it
/// from the handler of `current`.
[[noreturn]] void rethrowInFile(const Exception& current, const std::string& file);

} // namespace velk::gfx::modelloader
