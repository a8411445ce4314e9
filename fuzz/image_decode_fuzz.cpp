// Texture image decoding on arbitrary bytes: a picture or "unknown/corrupted image", nothing else.
#include "velk/error.h"
#include "velk/gfx/texture.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Headers of a few bytes may claim pictures as large as decoding allows (256 MiB of pixels); each
    // takes seconds under the sanitizers and would only slow the search. Texture tests cover the limits.
    int width = 0;
    int height = 0;
    int components = 0;
    if (size <= static_cast<std::size_t>(INT_MAX) &&
        stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &components) != 0 &&
        static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 20))
        return 0;
    try {
        const auto image = velk::gfx::texture::Image::decode(std::span<const std::uint8_t>(data, size));
        const std::size_t expected =
            static_cast<std::size_t>(image->width()) * static_cast<std::size_t>(image->height()) * 4u;
        if (image->width() <= 0 || image->height() <= 0 || image->pixels().size() != expected) std::abort();
    } catch (const velk::Exception&) {}
    return 0;
}
