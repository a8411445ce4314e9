// From what size a model load spreads its work over threads. The loader's defaults suit real files;
// the loader's tests set them low so that small files take the spread path too, and check it gives
// the records and failures of a load on one thread.
//
// Internal to the library (see model_file_errors.h): not installed, not on a program's include path.
//
// Use:
//
//     const ModelData data = modelloader::parseModelData(text, path, {.threads = 4},
//                                                       {.keyframes = 0, .numbers = 0});
#pragma once

#include "velk/gfx/model_loader.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::gfx::modelloader {

struct SpreadSizes {
    /// Keyframes a file's animations hold in all before their walk is spread over threads: below it,
    /// waking threads would cost more than the walk (some 20 ns a keyframe) gains.
    std::size_t keyframes = 4096;
    /// Vertex numbers a file's meshes hold in all before their vertices and parts are read on several
    /// threads (about 1 ns a number).
    std::size_t numbers = 65536;
};

/// `parseModelData(text, path, options)` spreading its work from `sizes` on.
ModelData parseModelData(std::string_view text, const std::string& path, const LoadOptions& options,
                         const SpreadSizes& sizes);

} // namespace velk::gfx::modelloader
