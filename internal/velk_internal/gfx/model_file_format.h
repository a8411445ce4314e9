// What a file handed to the model reader is when it is no `.g3dj`: another model format, a picture or
// something else, told from its first bytes, and how to get a `.g3dj` from it. The reader asks only once
// a load has failed at the start (the text is no JSON, or its root lacks "version"), so a model file
// pays nothing for it, and a `.g3dj` with a mistake keeps the message that points at the mistake.
//
// Internal to the library (see model_file_errors.h): not installed, not on a program's include path.
//
// Use:
//
//     } catch (const Exception&) {
//         refuseOtherFormat(text, path); // raises when the text is another format's
//         throw;
//     }
#pragma once

#include "velk/platform/json.h"

#include <string>
#include <string_view>

namespace velk::gfx::modelloader {

/// Raises a `velk::Exception` saying what `text`, read from `path`, is and how to convert it, when it
/// is a file of another format: a binary glTF, FBX (binary or text), Collada, OBJ or 3DS model, a PNG or
/// JPEG picture, or a text that does not begin as JSON does. Returns when it may be a `.g3dj`.
void refuseOtherFormat(std::string_view text, const std::string& path);

/// Raises a `velk::Exception` naming a glTF model when `root`, a JSON root object without "version",
/// has the "asset" object of one; returns otherwise.
void refuseOtherJson(const platform::JsonObject& root, const std::string& path);

} // namespace velk::gfx::modelloader
