// Texture image decoding on arbitrary bytes: a picture or "unknown/corrupted image", nothing else.
#include "velk/error.h"
#include "velk/gfx/texture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto image = velk::gfx::texture::Image::decode(std::span<const std::uint8_t>(data, size));
        const std::size_t expected = static_cast<std::size_t>(image->width()) *
                                     static_cast<std::size_t>(image->height()) * 4u;
        if (image->width() <= 0 || image->height() <= 0 || image->pixels().size() != expected)
            std::abort();
    } catch (const velk::Exception&) {
    }
    return 0;
}
