// Textures (module velk.gfx.texture): filter and wrap kinds, the OpenGL texture object `GLTexture`,
// `Texture2D` loaded from an image file as 8-bit RGBA, the holder `TextureDescriptor` that material
// texture attributes keep, and the texture-unit binder `TextureBinder`.
//
// A texture owns its OpenGL name: it is deleted when the texture is destroyed (textures are shared, so
// when the last `shared_ptr` to it goes: a model's textures go with the model), or earlier by
// `dispose`. A moved-from texture owns no name. Nothing is deleted while no entry-point table is
// loaded (`gl::isLoaded`): in tests without GL, or after the engine has terminated the window library
// and with it the context that held the name.
//
// A disposed or moved-from texture can no longer be bound: `bind`, `bindUnit`, the safe setters and
// `upload` raise "texture was disposed" before any OpenGL call, as drawing a disposed mesh raises,
// instead of drawing with texture 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk::gfx::texture {

enum class TextureFilter : std::int32_t {
    Nearest = 0,              ///< GL_NEAREST
    Linear = 1,               ///< GL_LINEAR
    MipMap = 2,               ///< GL_LINEAR_MIPMAP_LINEAR
    NearestMipMapNearest = 3, ///< GL_NEAREST_MIPMAP_NEAREST
    LinearMipMapNearest = 4,  ///< GL_LINEAR_MIPMAP_NEAREST
    NearestMipMapLinear = 5,  ///< GL_NEAREST_MIPMAP_LINEAR
    LinearMipMapLinear = 6,   ///< GL_LINEAR_MIPMAP_LINEAR
};

/// How texture coordinates outside 0 to 1 are read. Tiled surfaces (level geometry with coordinates
/// far outside 0 to 1) need `Repeat`.
enum class TextureWrap : std::int32_t {
    MirroredRepeat = 0, ///< GL_MIRRORED_REPEAT
    ClampToEdge = 1,    ///< GL_CLAMP_TO_EDGE
    Repeat = 2,         ///< GL_REPEAT
};

/// The OpenGL value of a filter; raises "wut" for a value outside the enumeration.
std::int32_t toGLFilter(TextureFilter filter);
/// The OpenGL value of a wrap (0 mirrored repeat, 1 and 2 clamp to edge); raises "wut" otherwise.
std::int32_t toGLWrap(TextureWrap wrap);
/// False for Nearest and Linear, true for every other value.
bool isMipMap(TextureFilter filter) noexcept;

/// A decoded picture: width × height pixels of four bytes (red, green, blue, alpha), rows from the
/// top of the picture down.
class Image {
public:
    /// `pixels` must hold exactly width × height × 4 bytes.
    Image(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels);

    /// Decodes an image file's bytes into 8-bit RGBA (no vertical flip; sources without alpha get
    /// alpha 255). Raises "unknown/corrupted image" when the bytes are not a picture it can decode.
    static std::shared_ptr<Image> decode(std::span<const std::uint8_t> fileBytes);

    const std::vector<std::uint8_t>& pixels() const noexcept { return pixels_; }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint8_t> pixels_;
};

/// An OpenGL texture object and the sampling settings last sent to OpenGL for it.
class GLTexture {
public:
    GLTexture(const GLTexture&) = delete;
    GLTexture& operator=(const GLTexture&) = delete;
    virtual ~GLTexture() { dispose(); }

    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual std::int32_t depth() const = 0;
    virtual bool isManaged() const = 0;
    virtual void reload() = 0;

    /// Binds the texture on the active texture unit. Raises "texture was disposed" (`velk::Exception`)
    /// after `dispose` or a move, before any OpenGL call.
    void bind() const {
        checkNotDisposed();
        bindName();
    }
    /// Makes GL_TEXTURE0 + unit the active unit (it stays active) and binds the texture there. Raises
    /// like `bind`, leaving the active unit alone.
    void bindUnit(std::int32_t unit) const;
    /// Whether `dispose` was called or the name moved to another texture: it can no longer be bound.
    bool isDisposed() const noexcept { return disposed_; }
    /// Raises "texture was disposed" (`velk::Exception`) when the texture can no longer be bound.
    void checkNotDisposed() const {
        if (disposed_) [[unlikely]]
            raiseDisposed();
    }

    std::int32_t glTarget() const noexcept { return glTarget_; }
    std::uint32_t glHandle() const noexcept { return glHandle_; }
    TextureFilter minFilter() const noexcept { return minFilter_; }
    TextureFilter magFilter() const noexcept { return magFilter_; }
    TextureWrap uWrap() const noexcept { return uWrap_; }
    TextureWrap vWrap() const noexcept { return vWrap_; }

    /// For a texture that is bound already: sends each wrap that differs from the cached one (or
    /// both when `force`).
    void unsafeSetWrap(TextureWrap u, TextureWrap v, bool force = false);
    /// Binds the texture (it stays bound) and sends both wraps.
    void setWrap(TextureWrap u, TextureWrap v);
    /// For a texture that is bound already: sends each filter that differs from the cached one (or
    /// both when `force`). A mipmap minification filter has the mip levels made when they are
    /// missing.
    void unsafeSetFilter(TextureFilter minFilter, TextureFilter magFilter, bool force = false);
    /// Binds the texture (it stays bound) and sends both filters; makes missing mip levels for a
    /// mipmap minification filter.
    void setFilter(TextureFilter minFilter, TextureFilter magFilter);
    /// Deletes the OpenGL texture; a second call does nothing. The texture can no longer be bound.
    void dispose() noexcept;

protected:
    /// Takes over the name; `other` owns none afterwards.
    GLTexture(GLTexture&& other) noexcept;
    GLTexture& operator=(GLTexture&& other) noexcept;
    /// Generates a new OpenGL texture name.
    explicit GLTexture(std::int32_t glTarget);
    /// Adopts an existing name, which the texture then owns (deletes); nothing is sent to OpenGL.
    GLTexture(std::int32_t glTarget, std::uint32_t glHandle);

    /// Records that level 0 was (re)specified, so mip levels have to be made again.
    void levelZeroChanged() noexcept {
        hasLevelZero_ = true;
        hasMipLevels_ = false;
    }

private:
    void bindName() const;
    void makeMipLevelsIfNeeded();
    [[noreturn]] static void raiseDisposed();

    std::int32_t glTarget_;
    std::uint32_t glHandle_;
    TextureFilter minFilter_ = TextureFilter::Nearest;
    TextureFilter magFilter_ = TextureFilter::Nearest;
    TextureWrap uWrap_ = TextureWrap::ClampToEdge;
    TextureWrap vWrap_ = TextureWrap::ClampToEdge;
    bool hasLevelZero_ = false;
    bool hasMipLevels_ = false;
    bool disposed_ = false;
};

/// A 2D texture holding an 8-bit RGBA image. The image stays in memory with the texture.
class Texture2D final : public GLTexture {
public:
    /// Generates a new OpenGL texture name on `glTarget`.
    explicit Texture2D(std::int32_t glTarget);
    /// Takes over the name and the image; `other` owns no name afterwards.
    Texture2D(Texture2D&&) noexcept = default;
    Texture2D& operator=(Texture2D&&) noexcept = default;

    /// Reads and decodes the image file at `path`, then creates and uploads the texture. A file
    /// that cannot be read or decoded raises before any OpenGL call ("unknown/corrupted image" for
    /// contents that are no picture).
    static std::shared_ptr<Texture2D> load(const std::string& path);

    /// Uploads `image` as level 0 at the image's own size, then sends the current wraps and filters
    /// and unbinds the target.
    void upload(std::shared_ptr<const Image> image);

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    std::int32_t depth() const override { return 0; }
    bool isManaged() const override { return true; }
    void reload() override {}

    const std::shared_ptr<const Image>& image() const noexcept { return image_; }

private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::shared_ptr<const Image> image_;
};

/// What a material texture attribute holds: the texture. The four settings are not used.
template <class T>
struct TextureDescriptor {
    std::shared_ptr<T> texture;
    std::int32_t minFilter = 0;
    std::int32_t magFilter = 0;
    std::int32_t uWrap = 0;
    std::int32_t vWrap = 0;
};

/// Texture-unit binder of a render context: `end` makes unit 0 active again.
class TextureBinder {
public:
    /// Forgets the textures of the first `count` slots.
    void begin();
    /// Makes GL_TEXTURE0 the active unit.
    void end();
    /// GL_MAX_TEXTURE_IMAGE_UNITS of the current context.
    static std::int32_t getMaxTextureUnits();

    std::int32_t count = 0;
    std::vector<const GLTexture*> textures;
    std::vector<std::int32_t> weights;
};

} // namespace velk::gfx::texture
