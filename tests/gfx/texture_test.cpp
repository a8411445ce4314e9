// Textures against the recording GL table: decoding, upload sequence, sampling settings.
#include "velk/error.h"
#include "velk/gfx/texture.h"

#include "support/message_of.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using velk::gfx::texture::GLTexture;
using velk::gfx::texture::Image;
using velk::gfx::texture::Texture2D;
using velk::gfx::texture::TextureBinder;
using velk::gfx::texture::TextureFilter;
using velk::gfx::texture::TextureWrap;
using velk::test::messageOf;
using velk::test::RecordingGl;

// Every temporary file of these tests sits in the test framework's temporary directory under one
// common prefix. A test that writes the same name twice, as the loop below does, overwrites the
// earlier file instead of leaving several behind.
std::string tempPath(const std::string& name) { return testing::TempDir() + "velk_texture_" + name; }

// Encodes the pixels as a PNG with the stb writer, passing width times components as the row
// stride, so the vector must hold rows packed with no padding. For example, a 2x1 RGBA picture
// needs 2*1*4 = 8 bytes. A failed write is recorded as a test failure, but the path is still
// returned, so the caller goes on and fails later.
std::string writePng(const std::string& name, int width, int height, int components,
                     const std::vector<std::uint8_t>& pixels) {
    const std::string path = tempPath(name);
    EXPECT_NE(stbi_write_png(path.c_str(), width, height, components, pixels.data(), width * components), 0);
    return path;
}

// Writes the bytes in binary mode so that text reaches the file unchanged, embedded zero bytes
// included. An empty string gives an empty file. The stream is a temporary, so it is flushed and
// closed before the path is returned.
std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Load must decode the file completely before it talks to GL. It then makes one generate, bind,
// unpack-alignment, level-0 upload and four sampling-parameter calls, and an unbind, in exactly
// that order. The texture keeps the decoded image with the bytes as written, and its size and name
// come from that single upload.
TEST(Texture2D, LoadingDecodesThenUploadsOnce) {
    const std::string path = writePng("2x1.png", 2, 1, 4, {255, 0, 0, 255, 0, 0, 255, 128});
    // The recording table exists before the load so that it captures every GL call the load makes.
    RecordingGl gl;
    const auto texture = Texture2D::load(path);
    EXPECT_THAT(gl.calls(),
                ElementsAre("glGenTextures(1, ptr)", "glBindTexture(0x0DE1, 1)", "glPixelStorei(0x0CF5, 1)",
                            "glTexImage2D(0x0DE1, 0, 6408, 2, 1, 0, 0x1908, 0x1401, ptr)",
                            "glTexParameteri(0x0DE1, 0x2802, 33071)",
                            "glTexParameteri(0x0DE1, 0x2803, 33071)", "glTexParameteri(0x0DE1, 0x2801, 9728)",
                            "glTexParameteri(0x0DE1, 0x2800, 9728)", "glBindTexture(0x0DE1, 0)"));
    EXPECT_EQ(texture->width(), 2);
    EXPECT_EQ(texture->height(), 1);
    EXPECT_EQ(texture->glHandle(), 1u);
    EXPECT_THAT(texture->image()->pixels(), ElementsAre(255, 0, 0, 255, 0, 0, 255, 128));
}

TEST(Image, DecodesRowsTopFirstAndGivesRgbAlpha255) {
    // A 1x2 RGB picture: top row green, bottom row blue.
    const std::string path = writePng("rgb.png", 1, 2, 3, {0, 255, 0, 0, 0, 255});
    std::ifstream in(path, std::ios::binary);
    // The iterator pair copies every byte of the file into memory, so decode is exercised on a
    // buffer and never opens a file itself.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto image = Image::decode(bytes);
    EXPECT_EQ(image->width(), 1);
    EXPECT_EQ(image->height(), 2);
    // Each three-component pixel gains an alpha of 255, and the file's first row comes first.
    // Green therefore precedes blue: 0,255,0,255 then 0,0,255,255.
    EXPECT_THAT(image->pixels(), ElementsAre(0, 255, 0, 255, 0, 0, 255, 255));
}

// Copies one byte per char, keeping embedded zero bytes, because the strings below are built with
// explicit lengths.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// 16 bits per channel become 8-bit RGBA; grey spreads to red, green and blue, alpha is opaque. (Each
// sample here has two equal bytes, so the byte order the decoder reads them in does not matter.)
TEST(Image, SixteenBitPicturesBecomeEightBitRgba) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> pixels; // empty: any contents
    };
    // Each byte string carries an explicit length because its zero bytes would otherwise end the
    // literal early.
    const Case cases[] = {
        {"RGB",
         std::string("P6\n2 1\n65535\n") +
             std::string("\x12\x12\x56\x56\x9a\x9a\xff\xff\x00\x00\x80\x80", 12),
         {0x12, 0x56, 0x9a, 255, 0xff, 0x00, 0x80, 255}},
        {"grey",
         std::string("P5\n2 1\n65535\n") + std::string("\x40\x40\xc0\xc0", 4),
         {0x40, 0x40, 0x40, 255, 0xc0, 0xc0, 0xc0, 255}},
        // A maximum above 255 means two bytes per sample; here the samples are cut short.
        {"short RGB", std::string("P6\n2 1\n982\n") + std::string("\xff\x00\x00\x00\xff\x00\x28", 7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Image::decode(bytesOf(c.file));
        EXPECT_EQ(image->width(), 2);
        EXPECT_EQ(image->height(), 1);
        // ASSERT returns from the whole test body, so a wrong length stops the remaining cases
        // too. It also keeps the comparison below from running on a vector of the wrong size.
        ASSERT_EQ(image->pixels().size(), 8u);
        // Only the cut-short case leaves pixels empty. For it the test asks only for a 2x1 image
        // of 8 bytes, whatever the decoder fills in for the missing samples.
        if (!c.pixels.empty()) {
            EXPECT_EQ(image->pixels(), c.pixels);
        }
    }
}

TEST(Texture2D, ContentsThatAreNoPictureRaiseBeforeAnyGlCall) {
    // Text, nothing, and headers claiming sizes beyond any texture (refused before decoding).
    // A PNG whose data chunk claims 2 GiB in a file of a few bytes (refused before the decoder reserves it).
    const std::string hugeChunk =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x02\x08\x06\0\0\0", 29) +
        "CRC!\x7f\xff\xff\xffIDATabc";
    // Each content is written to the same file in turn. Every one must throw velk::Exception with
    // the single message. A recording table made fresh for each iteration must see no call at all,
    // so every refusal happens before a GL name is generated.
    for (const std::string& content :
         {std::string("this is a text file, not a picture\n"), std::string(),
          std::string("P6\n20000 1\n255\n"), std::string("P6\n9000 9000\n255\n"), hugeChunk}) {
        const std::string path = writeFile("text.png", content);
        RecordingGl gl;
        EXPECT_EQ(messageOf<velk::Exception>([&] { Texture2D::load(path); }), "unknown/corrupted image")
            << "content '" << content << "'";
        EXPECT_TRUE(gl.calls().empty());
    }
}

TEST(Texture2D, AMissingFileRaisesBeforeAnyGlCall) {
    RecordingGl gl;
    // A path that was never written must throw velk::Exception, again before the first GL call.
    EXPECT_THROW(Texture2D::load(tempPath("does-not-exist.png")), velk::Exception);
    EXPECT_TRUE(gl.calls().empty());
}

TEST(Image, PixelsMustMatchTheSize) {
    // The byte count is checked against width*height*4 when the image is built. A 2x2 image needs
    // exactly 16 bytes, and 15 raises AssertError, a contract failure rather than a data error.
    EXPECT_THROW(Image(2, 2, std::vector<std::uint8_t>(15)), velk::AssertError);
    EXPECT_NO_THROW(Image(2, 2, std::vector<std::uint8_t>(16)));
}

// Each test gets a fresh recording table and a texture that records into it. gl is declared before
// texture so that the table already exists when the texture's constructor calls GL. SetUp clears
// those constructor calls so that tests see only what they cause.
class TextureSettings : public testing::Test {
protected:
    RecordingGl gl;
    Texture2D texture{GL_TEXTURE_2D}; // name 1
    void SetUp() override { gl.clear(); }
};

// The unsafe setters do not bind, and they skip any value equal to the cached one. A new texture
// caches Nearest filters and ClampToEdge wraps, so setting those same values sends nothing.
TEST_F(TextureSettings, UnsafeSettersSendOnlyChangedValues) {
    texture.unsafeSetFilter(TextureFilter::Nearest, TextureFilter::Nearest);
    texture.unsafeSetWrap(TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    EXPECT_TRUE(gl.calls().empty());
    // The third argument forces both filters out even though they match the cache.
    texture.unsafeSetFilter(TextureFilter::Nearest, TextureFilter::Nearest, true);
    EXPECT_THAT(gl.calls(), ElementsAre("glTexParameteri(0x0DE1, 0x2801, 9728)",
                                        "glTexParameteri(0x0DE1, 0x2800, 9728)"));
    gl.clear();
    // Only the v wrap and the mag filter differ from the cache here, so exactly those two
    // parameters are sent.
    texture.unsafeSetWrap(TextureWrap::ClampToEdge, TextureWrap::MirroredRepeat);
    texture.unsafeSetFilter(TextureFilter::Nearest, TextureFilter::Linear);
    EXPECT_THAT(gl.calls(), ElementsAre("glTexParameteri(0x0DE1, 0x2803, 33648)",
                                        "glTexParameteri(0x0DE1, 0x2800, 9729)"));
    // The getters report the cached values, which the calls above updated.
    EXPECT_EQ(texture.vWrap(), TextureWrap::MirroredRepeat);
    EXPECT_EQ(texture.magFilter(), TextureFilter::Linear);
}

// The safe setters bind first on every call and send both values even when nothing changed. Two
// calls therefore give two binds and four parameters.
TEST_F(TextureSettings, SafeSettersAlwaysBindAndSendBoth) {
    texture.setFilter(TextureFilter::Nearest, TextureFilter::Nearest);
    texture.setWrap(TextureWrap::ClampToEdge, TextureWrap::ClampToEdge);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindTexture(0x0DE1, 1)", "glTexParameteri(0x0DE1, 0x2801, 9728)",
                                        "glTexParameteri(0x0DE1, 0x2800, 9728)", "glBindTexture(0x0DE1, 1)",
                                        "glTexParameteri(0x0DE1, 0x2802, 33071)",
                                        "glTexParameteri(0x0DE1, 0x2803, 33071)"));
}

TEST_F(TextureSettings, MipmapFiltersGetTheirLevels) {
    // Chosen before the upload: the levels are made right after level 0.
    texture.setFilter(TextureFilter::MipMap, TextureFilter::Linear);
    // With no image uploaded yet, choosing a mipmap filter generates no levels.
    EXPECT_THAT(gl.callsStartingWith("glGenerateMipmap"), ElementsAre());
    texture.upload(std::make_shared<Image>(2, 2, std::vector<std::uint8_t>(16, 7)));
    // The 2x2 upload, 16 bytes of value 7, produces the levels once, because a mipmap filter is
    // already chosen.
    EXPECT_THAT(gl.callsStartingWith("glGenerateMipmap"), ElementsAre("glGenerateMipmap(0x0DE1)"));
    // Another mipmap filter on the same image reuses the levels.
    gl.clear();
    texture.setFilter(TextureFilter::NearestMipMapNearest, TextureFilter::Nearest);
    // The levels of the current image already exist, so switching to another mipmap filter
    // generates nothing.
    EXPECT_THAT(gl.callsStartingWith("glGenerateMipmap"), ElementsAre());
    // Chosen after the upload of a new image: made when the filter is set.
    texture.setFilter(TextureFilter::Linear, TextureFilter::Linear);
    texture.upload(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4, 9)));
    // A plain filter at upload time means the new 1x1 image gets no levels.
    EXPECT_THAT(gl.callsStartingWith("glGenerateMipmap"), ElementsAre());
    gl.clear();
    // The explicit bind is needed because unsafeSetFilter sends without binding. After it, only
    // the changed min filter is sent, followed by the levels for the new image; the unchanged mag
    // filter is skipped.
    texture.bind();
    texture.unsafeSetFilter(TextureFilter::LinearMipMapLinear, TextureFilter::Linear);
    EXPECT_THAT(gl.calls(), ElementsAre("glBindTexture(0x0DE1, 1)", "glTexParameteri(0x0DE1, 0x2801, 9987)",
                                        "glGenerateMipmap(0x0DE1)"));
}

TEST_F(TextureSettings, UploadTakesTheImagesOwnSize) {
    // Three by two pixels at four bytes each is 24 bytes. Width and height for the upload call and
    // for the getters come from the image.
    texture.upload(std::make_shared<Image>(3, 2, std::vector<std::uint8_t>(24, 0)));
    EXPECT_THAT(gl.callsStartingWith("glTexImage2D"),
                ElementsAre("glTexImage2D(0x0DE1, 0, 6408, 3, 2, 0, 0x1908, 0x1401, ptr)"));
    EXPECT_EQ(texture.width(), 3);
    EXPECT_EQ(texture.height(), 2);
}

TEST_F(TextureSettings, UnitsAndDisposal) {
    // Binding to unit 3 selects that unit before the bind. The binder's begin and end then add one
    // more unit selection between them.
    texture.bindUnit(3);
    TextureBinder binder;
    binder.begin();
    binder.end();
    texture.dispose();
    // The second dispose adds no delete call, and the name reads 0 afterwards.
    texture.dispose();
    EXPECT_THAT(gl.calls(), ElementsAre("glActiveTexture(0x84C3)", "glBindTexture(0x0DE1, 1)",
                                        "glActiveTexture(0x84C0)", "glDeleteTextures(1, ptr)"));
    EXPECT_EQ(texture.glHandle(), 0u);
}

// A disposed texture, or one whose name was moved to another, has no name left: every use that would
// bind it raises instead of binding texture 0, and changes nothing.
TEST_F(TextureSettings, ADisposedOrMovedFromTextureRaisesInsteadOfBindingTextureZero) {
    // A table of plain function pointers over a texture reference lets one loop run every use
    // against both the disposed and the moved-from texture.
    const struct {
        const char* what;
        void (*use)(Texture2D&);
    } uses[] = {
        {"bind", [](Texture2D& t) { t.bind(); }},
        {"bindUnit", [](Texture2D& t) { t.bindUnit(2); }},
        {"setWrap", [](Texture2D& t) { t.setWrap(TextureWrap::Repeat, TextureWrap::Repeat); }},
        {"setFilter", [](Texture2D& t) { t.setFilter(TextureFilter::Linear, TextureFilter::MipMap); }},
        {"upload",
         [](Texture2D& t) { t.upload(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4, 9))); }},
    };
    Texture2D disposed{GL_TEXTURE_2D};
    disposed.dispose();
    Texture2D movedFrom{GL_TEXTURE_2D};
    // The move takes the name, leaving movedFrom disposed while movedTo keeps a live name.
    const Texture2D movedTo = std::move(movedFrom);
    for (Texture2D* texture : {&disposed, &movedFrom}) {
        EXPECT_TRUE(texture->isDisposed());
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(use.what) + (texture == &disposed ? " after dispose" : " after a move"));
            gl.clear();
            EXPECT_EQ(messageOf<velk::Exception>([&] { use.use(*texture); }), "texture was disposed");
            // A refused use records no GL call at all.
            EXPECT_THAT(gl.calls(), ElementsAre());
            // The cached wrap, filter and width keep their defaults. This includes upload, whose
            // 1x1 image would otherwise have set the width to 1.
            EXPECT_EQ(texture->uWrap(), TextureWrap::ClampToEdge);
            EXPECT_EQ(texture->minFilter(), TextureFilter::Nearest);
            EXPECT_EQ(texture->width(), 0);
        }
    }
    EXPECT_FALSE(movedTo.isDisposed());
}

TEST(TextureConversions, FollowTheTables) {
    using velk::gfx::texture::isMipMap;
    using velk::gfx::texture::toGLFilter;
    using velk::gfx::texture::toGLWrap;
    EXPECT_EQ(toGLWrap(TextureWrap::MirroredRepeat), GL_MIRRORED_REPEAT);
    EXPECT_EQ(toGLWrap(TextureWrap::ClampToEdge), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(toGLWrap(TextureWrap::Repeat), GL_REPEAT);
    // MipMap converts to the same GL filter as LinearMipMapLinear.
    EXPECT_EQ(toGLFilter(TextureFilter::MipMap), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(toGLFilter(TextureFilter::LinearMipMapLinear), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(toGLFilter(TextureFilter::NearestMipMapLinear), GL_NEAREST_MIPMAP_LINEAR);
    // Values past either end of the filter enum throw with that fixed message. The value is
    // printed on failure to show which one slipped through.
    for (auto bad : {7, -1}) {
        EXPECT_EQ(messageOf<velk::Exception>([&] { toGLFilter(static_cast<TextureFilter>(bad)); }), "wut")
            << bad;
    }
    // A wrap value just past the three defined ones is refused the same way.
    EXPECT_THROW(toGLWrap(static_cast<TextureWrap>(3)), velk::Exception);
    // isMipMap separates the two plain filters from the mipmap ones.
    EXPECT_FALSE(isMipMap(TextureFilter::Nearest));
    EXPECT_FALSE(isMipMap(TextureFilter::Linear));
    EXPECT_TRUE(isMipMap(TextureFilter::MipMap));
}

TEST_F(TextureSettings, AnInvalidValueLeavesTheCacheAlone) {
    // Both values are checked before anything changes. A bad v wrap leaves the u cache at its
    // default, and no call is sent, not even the bind.
    EXPECT_THROW(texture.setWrap(TextureWrap::MirroredRepeat, static_cast<TextureWrap>(5)), velk::Exception);
    EXPECT_EQ(texture.uWrap(), TextureWrap::ClampToEdge);
    EXPECT_TRUE(gl.calls().empty());
}

} // namespace
