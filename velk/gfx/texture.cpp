#include "velk/gfx/texture.h"

#include "velk/error.h"
#include "velk/platform/file.h"
#include "velk/platform/gl.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <utility>

namespace velk::gfx::texture {

namespace gl = velk::platform::gl;

std::int32_t toGLFilter(TextureFilter filter) {
    switch (filter) {
        case TextureFilter::Nearest: return GL_NEAREST;
        case TextureFilter::Linear: return GL_LINEAR;
        case TextureFilter::MipMap: return GL_LINEAR_MIPMAP_LINEAR;
        case TextureFilter::NearestMipMapNearest: return GL_NEAREST_MIPMAP_NEAREST;
        case TextureFilter::LinearMipMapNearest: return GL_LINEAR_MIPMAP_NEAREST;
        case TextureFilter::NearestMipMapLinear: return GL_NEAREST_MIPMAP_LINEAR;
        case TextureFilter::LinearMipMapLinear: return GL_LINEAR_MIPMAP_LINEAR;
    }
    throw Exception("wut");
}

std::int32_t toGLWrap(TextureWrap wrap) {
    switch (static_cast<std::int32_t>(wrap)) {
        case 0: return GL_MIRRORED_REPEAT;
        case 1: return GL_CLAMP_TO_EDGE;
        case 2: return GL_REPEAT;
    }
    throw Exception("wut");
}

bool isMipMap(TextureFilter filter) noexcept {
    return filter != TextureFilter::Nearest && filter != TextureFilter::Linear;
}

// ---------------------------------------------------------------------------------------------
// Image

Image::Image(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
    check(width >= 0 && height >= 0 &&
              pixels_.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u,
          "image pixels must hold width * height * 4 bytes");
}

namespace {
// Larger pictures are refused before anything is allocated: a damaged header can claim any size, and
// a few bytes would otherwise cost gigabytes. No texture of the engine comes near these bounds.
constexpr int maxImageSide = 16384;
constexpr std::size_t maxImagePixels = std::size_t{1} << 26; // 256 MiB of RGBA

/// False for a PNG file with a chunk (before its end chunk) longer than the bytes that follow it; true
/// for every other file. The decoder would otherwise reserve the claimed length, up to gigabytes for
/// a file of a few bytes, before it finds the data missing.
bool pngChunksFit(std::span<const std::uint8_t> file) {
    constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return true;
    std::size_t at = 8;
    while (file.size() - at >= 8) {
        const std::uint64_t length = (std::uint64_t{file[at]} << 24) | (std::uint64_t{file[at + 1]} << 16) |
                                     (std::uint64_t{file[at + 2]} << 8) | std::uint64_t{file[at + 3]};
        const bool end = std::equal(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                                    file.begin() + static_cast<std::ptrdiff_t>(at) + 8, "IEND");
        // length, type, data, check value
        if (length + 12 > file.size() - at) return end && length == 0;
        if (end) return true;
        at += static_cast<std::size_t>(length) + 12;
    }
    return true;
}

/// 16-bit samples of 1 to 4 channels (grey, grey + alpha, RGB, RGBA) as 8-bit RGBA, keeping the high
/// byte of each sample; a missing alpha is opaque.
std::vector<std::uint8_t> toRgba8(const std::uint16_t* samples, int width, int height, int channels) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> pixels(count * 4u);
    const auto high = [](std::uint16_t sample) { return static_cast<std::uint8_t>(sample >> 8); };
    std::uint8_t* out = pixels.data();
    for (std::size_t i = 0; i < count; ++i, samples += channels, out += 4) {
        const bool grey = channels < 3;
        out[0] = high(samples[0]);
        out[1] = high(samples[grey ? 0 : 1]);
        out[2] = high(samples[grey ? 0 : 2]);
        out[3] = channels == 2 || channels == 4 ? high(samples[channels - 1]) : std::uint8_t{255};
    }
    return pixels;
}
} // namespace

std::shared_ptr<Image> Image::decode(std::span<const std::uint8_t> fileBytes) {
    // The decoder takes its input length as an int; a larger file is no picture it could read.
    if (fileBytes.size() > static_cast<std::size_t>(INT_MAX)) throw Exception("unknown/corrupted image");
    const auto length = static_cast<int>(fileBytes.size());
    int width = 0;
    int height = 0;
    int components = 0;
    if (stbi_info_from_memory(fileBytes.data(), length, &width, &height, &components) == 0 || width <= 0 ||
        height <= 0 || width > maxImageSide || height > maxImageSide ||
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > maxImagePixels)
        throw Exception("unknown/corrupted image");
    if (!pngChunksFit(fileBytes)) throw Exception("unknown/corrupted image");
    struct Free {
        void operator()(void* p) const noexcept { stbi_image_free(p); }
    };
    if (stbi_is_16_bit_from_memory(fileBytes.data(), length) != 0) {
        // 16 bits per channel: decoded in the file's own channel count and brought to 8-bit RGBA here.
        // (The decoder's own conversion of 16-bit PNM files reads past its buffer.)
        int channels = 0;
        const std::unique_ptr<stbi_us, Free> decoded(
            stbi_load_16_from_memory(fileBytes.data(), length, &width, &height, &channels, 0));
        if (!decoded || width <= 0 || height <= 0 || channels < 1 || channels > 4)
            throw Exception("unknown/corrupted image");
        return std::make_shared<Image>(width, height, toRgba8(decoded.get(), width, height, channels));
    }
    const std::unique_ptr<stbi_uc, Free> decoded(
        stbi_load_from_memory(fileBytes.data(), length, &width, &height, nullptr, 4));
    if (!decoded || width <= 0 || height <= 0) throw Exception("unknown/corrupted image");
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    std::vector<std::uint8_t> pixels(bytes);
    std::memcpy(pixels.data(), decoded.get(), bytes);
    return std::make_shared<Image>(width, height, std::move(pixels));
}

// ---------------------------------------------------------------------------------------------
// GLTexture

namespace {
std::uint32_t generateTexture() {
    GLuint handle = 0;
    gl::glGenTextures(1, &handle);
    return handle;
}
} // namespace

GLTexture::GLTexture(std::int32_t glTarget) : GLTexture(glTarget, generateTexture()) {}

GLTexture::GLTexture(std::int32_t glTarget, std::uint32_t glHandle)
    : glTarget_(glTarget), glHandle_(glHandle) {}

void GLTexture::bindName() const { gl::glBindTexture(static_cast<GLenum>(glTarget_), glHandle_); }

void GLTexture::bindUnit(std::int32_t unit) const {
    checkNotDisposed();
    gl::glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    bindName();
}

void GLTexture::raiseDisposed() { throw Exception("texture was disposed"); }

void GLTexture::unsafeSetWrap(TextureWrap u, TextureWrap v, bool force) {
    const auto target = static_cast<GLenum>(glTarget_);
    if (force || u != uWrap_) {
        gl::glTexParameteri(target, GL_TEXTURE_WRAP_S, toGLWrap(u));
        uWrap_ = u;
    }
    if (force || v != vWrap_) {
        gl::glTexParameteri(target, GL_TEXTURE_WRAP_T, toGLWrap(v));
        vWrap_ = v;
    }
}

void GLTexture::setWrap(TextureWrap u, TextureWrap v) {
    // Convert first: an invalid value must not leave the cache out of step with OpenGL.
    const std::int32_t glU = toGLWrap(u);
    const std::int32_t glV = toGLWrap(v);
    bind();
    uWrap_ = u;
    vWrap_ = v;
    const auto target = static_cast<GLenum>(glTarget_);
    gl::glTexParameteri(target, GL_TEXTURE_WRAP_S, glU);
    gl::glTexParameteri(target, GL_TEXTURE_WRAP_T, glV);
}

void GLTexture::unsafeSetFilter(TextureFilter minFilter, TextureFilter magFilter, bool force) {
    const auto target = static_cast<GLenum>(glTarget_);
    if (force || minFilter != minFilter_) {
        gl::glTexParameteri(target, GL_TEXTURE_MIN_FILTER, toGLFilter(minFilter));
        minFilter_ = minFilter;
    }
    if (force || magFilter != magFilter_) {
        gl::glTexParameteri(target, GL_TEXTURE_MAG_FILTER, toGLFilter(magFilter));
        magFilter_ = magFilter;
    }
    makeMipLevelsIfNeeded();
}

void GLTexture::setFilter(TextureFilter minFilter, TextureFilter magFilter) {
    const std::int32_t glMin = toGLFilter(minFilter);
    const std::int32_t glMag = toGLFilter(magFilter);
    bind();
    minFilter_ = minFilter;
    magFilter_ = magFilter;
    const auto target = static_cast<GLenum>(glTarget_);
    gl::glTexParameteri(target, GL_TEXTURE_MIN_FILTER, glMin);
    gl::glTexParameteri(target, GL_TEXTURE_MAG_FILTER, glMag);
    makeMipLevelsIfNeeded();
}

void GLTexture::makeMipLevelsIfNeeded() {
    // A mipmap minification filter samples levels above 0; without them the texture is incomplete
    // and samples as black. The texture is bound here.
    if (hasLevelZero_ && !hasMipLevels_ && isMipMap(minFilter_)) {
        gl::glGenerateMipmap(static_cast<GLenum>(glTarget_));
        hasMipLevels_ = true;
    }
}

GLTexture::GLTexture(GLTexture&& other) noexcept
    : glTarget_(other.glTarget_), glHandle_(std::exchange(other.glHandle_, 0)), minFilter_(other.minFilter_),
      magFilter_(other.magFilter_), uWrap_(other.uWrap_), vWrap_(other.vWrap_),
      hasLevelZero_(std::exchange(other.hasLevelZero_, false)),
      hasMipLevels_(std::exchange(other.hasMipLevels_, false)),
      disposed_(std::exchange(other.disposed_, true)) {}

GLTexture& GLTexture::operator=(GLTexture&& other) noexcept {
    if (this != &other) {
        dispose();
        glTarget_ = other.glTarget_;
        glHandle_ = std::exchange(other.glHandle_, 0);
        minFilter_ = other.minFilter_;
        magFilter_ = other.magFilter_;
        uWrap_ = other.uWrap_;
        vWrap_ = other.vWrap_;
        hasLevelZero_ = std::exchange(other.hasLevelZero_, false);
        hasMipLevels_ = std::exchange(other.hasMipLevels_, false);
        disposed_ = std::exchange(other.disposed_, true);
    }
    return *this;
}

void GLTexture::dispose() noexcept {
    disposed_ = true;
    if (glHandle_ == 0) return;
    if (gl::isLoaded(&gl::Table::glDeleteTextures)) gl::glDeleteTextures(1, &glHandle_);
    glHandle_ = 0;
    hasLevelZero_ = false;
    hasMipLevels_ = false;
}

// ---------------------------------------------------------------------------------------------
// Texture2D

Texture2D::Texture2D(std::int32_t glTarget) : GLTexture(glTarget) {}

std::shared_ptr<Texture2D> Texture2D::load(const std::string& path) {
    // Decode before creating the texture: a file that is no picture costs no OpenGL name.
    std::shared_ptr<const Image> image;
    {
        const std::vector<std::uint8_t> bytes = platform::readBinaryFile(path);
        image = Image::decode(bytes);
    }
    auto texture = std::make_shared<Texture2D>(GL_TEXTURE_2D);
    texture->upload(std::move(image));
    return texture;
}

void Texture2D::upload(std::shared_ptr<const Image> image) {
    check(image != nullptr, "object shouldn't be null");
    bind();
    image_ = std::move(image);
    width_ = image_->width();
    height_ = image_->height();
    const auto target = static_cast<GLenum>(glTarget());
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl::glTexImage2D(target, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image_->pixels().data());
    levelZeroChanged();
    unsafeSetWrap(uWrap(), vWrap(), true);
    unsafeSetFilter(minFilter(), magFilter(), true);
    gl::glBindTexture(target, 0);
}

// ---------------------------------------------------------------------------------------------
// TextureBinder

void TextureBinder::begin() {
    for (std::int32_t i = 0; i < count; ++i) {
        at(textures, i) = nullptr;
        at(weights, i) = 0;
    }
}

void TextureBinder::end() { gl::glActiveTexture(GL_TEXTURE0); }

std::int32_t TextureBinder::getMaxTextureUnits() {
    GLint units = 0;
    gl::glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    return units;
}

} // namespace velk::gfx::texture
