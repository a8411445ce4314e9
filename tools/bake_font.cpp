// Bakes the printable ASCII characters (32 to 126) of a TrueType font into a bitmap font: a PNG atlas
// (white glyphs whose alpha is the coverage, so a sprite batch tints them with its colour) and a C++
// glyph table to compile into the program that draws with it. The examples' text is made this way at
// build time from a font the system ships; nothing baked is committed.
//
// Usage: velk_bake_font <font.ttf> <pixel height> <atlas.png> <glyphs.inc>
// Exit status 0 on success, 1 with the reason on standard error otherwise.
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kFirst = 32;
constexpr int kCount = 95;
constexpr int kAtlasWidth = 512;

int fail(const std::string& message) {
    std::fprintf(stderr, "velk_bake_font: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: velk_bake_font <font.ttf> <pixel height> <atlas.png> <glyphs.inc>");
    const std::string fontPath = argv[1];
    const float pixelHeight = std::strtof(argv[2], nullptr);
    if (!(pixelHeight >= 6.0f && pixelHeight <= 128.0f)) return fail("pixel height must be 6 to 128");

    std::ifstream file(fontPath, std::ios::binary);
    const std::vector<unsigned char> font((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return fail("cannot read " + fontPath);
    stbtt_fontinfo info;
    if (font.empty() || stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)) == 0)
        return fail(fontPath + " is no TrueType font");

    // Grow the atlas height until every glyph fits (the baker answers a negative count otherwise).
    std::vector<unsigned char> coverage;
    stbtt_bakedchar glyphs[kCount];
    int height = 32;
    for (;; height *= 2) {
        if (height > 4096) return fail("the glyphs do not fit a 512 x 4096 atlas");
        coverage.assign(static_cast<std::size_t>(kAtlasWidth) * height, 0);
        if (stbtt_BakeFontBitmap(font.data(), 0, pixelHeight, coverage.data(), kAtlasWidth, height, kFirst,
                                 kCount, glyphs) > 0)
            break;
    }

    std::vector<unsigned char> rgba(coverage.size() * 4);
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = coverage[i];
    }
    if (stbi_write_png(argv[3], kAtlasWidth, height, 4, rgba.data(), kAtlasWidth * 4) == 0)
        return fail(std::string("cannot write ") + argv[3]);

    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    const float scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
    std::ofstream out(argv[4], std::ios::trunc);
    out << std::fixed << std::setprecision(4);
    out << "// Baked by velk_bake_font from " << fontPath << " at " << pixelHeight
        << " pixels. Do not edit.\n"
        << "// { x0, y0, x1, y1 (atlas pixels), xoff, yoff (from the pen, y down), advance } for characters "
        << kFirst << " to " << kFirst + kCount - 1 << ".\n"
        << "constexpr int kAtlasWidth = " << kAtlasWidth << ";\n"
        << "constexpr int kAtlasHeight = " << height << ";\n"
        << "constexpr int kFirstCharacter = " << kFirst << ";\n"
        << "constexpr float kAscent = " << std::ceil(ascent * scale) << "f;\n"
        << "constexpr float kLineHeight = " << std::ceil((ascent - descent + lineGap) * scale) << "f;\n"
        << "constexpr Glyph kGlyphs[" << kCount << "] = {\n";
    for (const stbtt_bakedchar& g : glyphs)
        out << "    {" << g.x0 << ", " << g.y0 << ", " << g.x1 << ", " << g.y1 << ", " << g.xoff << "f, "
            << g.yoff << "f, " << g.xadvance << "f},\n";
    out << "};\n";
    if (!out) return fail(std::string("cannot write ") + argv[4]);
    return 0;
}
