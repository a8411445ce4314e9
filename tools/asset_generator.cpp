// Asset generator of the sample: writes the two figures of data/ with their textures.
//
//   knight.g3dj, knight.png                  a rigid knight: body node with helmet, sword and shield
//                                            as child nodes (their node transforms place them)
//   character_male_0.g3dj, character_male_0.png
//                                            a skinned runner: 12 bones in one part, two weights per
//                                            vertex, and the looping animation "run_1h" (1.2 s)
//
// Usage: velk_asset_generator <output directory>
//        velk_asset_generator --exported <output directory>
//            writes the test models of tests/gfx/data/exported instead: models shaped like those that
//            other exporters write (partial tracks, integer literals, coloured materials, a tiled
//            floor), with their pictures
//
// The output is deterministic: numbers are written with a fixed number of decimals, nothing depends
// on time, addresses or hash order, and the pictures are stored uncompressed, so a second run gives
// the same bytes (tests/tools regenerates and compares).
//
// Conventions of the figures: about 2 units tall, feet on y = 0, facing +z, triangles counter-
// clockwise seen from outside, flat normals (the default shader lights by them). Every face takes
// its colour from one cell of a small palette; a few faces carry a picture (the knight's crest).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

// ---------------------------------------------------------------------------------------------------
// Small double-precision math: points, rotations and placed frames.

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalize(V3 a) { return a * (1.0 / length(a)); }

struct Q {
    double x = 0, y = 0, z = 0, w = 1;
};
Q axisAngle(V3 axis, double angle) {
    const V3 n = normalize(axis);
    const double s = std::sin(angle / 2);
    return {n.x * s, n.y * s, n.z * s, std::cos(angle / 2)};
}
/// a * b rotates by b first, then by a.
Q operator*(Q a, Q b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
V3 rotate(Q q, V3 v) {
    const V3 u{q.x, q.y, q.z};
    const V3 t = cross(u, v) * 2.0;
    return v + t * q.w + cross(u, t);
}
Q rotX(double a) { return axisAngle({1, 0, 0}, a); }
Q rotY(double a) { return axisAngle({0, 1, 0}, a); }
Q rotZ(double a) { return axisAngle({0, 0, 1}, a); }
/// The shortest rotation taking direction `from` to direction `to`.
Q fromTo(V3 from, V3 to) {
    const V3 f = normalize(from), t = normalize(to);
    const double d = dot(f, t);
    if (d > 1 - 1e-12) return {};
    const V3 axis = std::fabs(d + 1) < 1e-12 ? V3{1, 0, 0} : cross(f, t);
    return axisAngle(axis, std::acos(std::fmax(-1.0, std::fmin(1.0, d))));
}

/// Scale, then rotation, then translation.
struct Frame {
    Frame() = default;
    Frame(V3 translation, Q rotation = {}) : t(translation), r(rotation) {}

    V3 t;
    Q r;
    V3 s{1, 1, 1};
    V3 apply(V3 p) const { return t + rotate(r, {p.x * s.x, p.y * s.y, p.z * s.z}); }
};

// ---------------------------------------------------------------------------------------------------
// Texture: a column of colour cells on the left, detail pictures on the right.

struct Rgb {
    int r, g, b;
};

class Picture {
public:
    static constexpr int kSize = 128;
    static constexpr int kCell = 8;
    static constexpr int kColours = kSize / kCell;

    Picture() : pixels_(kSize * kSize * 3, 0) {}

    /// Adds a palette cell of `colour`; answers its number.
    int addColour(Rgb colour) {
        if (colourCount_ == kColours) throw std::runtime_error("palette full");
        const int row = colourCount_++;
        fill(0, row * kCell, kCell, kCell, colour);
        return row;
    }

    void fill(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) throw std::runtime_error("pixel outside the picture");
        unsigned char* p = &pixels_[(std::size_t(y) * kSize + x) * 3];
        p[0] = static_cast<unsigned char>(c.r);
        p[1] = static_cast<unsigned char>(c.g);
        p[2] = static_cast<unsigned char>(c.b);
    }

    /// Texture coordinates of the centre of a palette cell (row 0 of the picture is v = 0).
    static std::pair<double, double> cellUv(int colour) {
        return {kCell / 2.0 / kSize, (colour * kCell + kCell / 2.0) / kSize};
    }

    const std::vector<unsigned char>& pixels() const { return pixels_; }

private:
    std::vector<unsigned char> pixels_;
    int colourCount_ = 0;
};

// PNG without compression: stored deflate blocks, filter 0 on every row, 8-bit RGB; `rgb` holds the
// rows from the top down, three bytes a pixel.
std::vector<unsigned char> encodePng(int width, int height, const std::vector<unsigned char>& rgb) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    std::vector<unsigned char> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [](std::vector<unsigned char>& v, std::uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
    };
    const auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char b : body) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
        out.insert(out.end(), body.begin(), body.end());
        be32(out, crc ^ 0xFFFFFFFFu);
    };
    std::vector<unsigned char> header;
    be32(header, static_cast<std::uint32_t>(width));
    be32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);

    std::vector<unsigned char> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + std::ptrdiff_t(y) * width * 3,
                   rgb.begin() + std::ptrdiff_t(y + 1) * width * 3);
    }
    std::vector<unsigned char> z{0x78, 0x01};
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n & 0xFF));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xFF));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

std::vector<unsigned char> encodePng(const Picture& picture) {
    return encodePng(Picture::kSize, Picture::kSize, picture.pixels());
}

// ---------------------------------------------------------------------------------------------------
// Geometry: flat-shaded triangles collected into one mesh with named parts.

/// Up to two bone influences of a vertex (indices into the part's bone list).
struct Skin {
    int b0 = 0;
    double w0 = 1;
    int b1 = 0;
    double w1 = 0;
};
Skin bone(int b) { return {b, 1, 0, 0}; }
Skin blend(int a, int b, double wb = 0.5) { return {a, 1 - wb, b, wb}; }

/// How a face is coloured: a palette colour, optionally with a detail picture projected onto the
/// faces that look along `detailNormal` (planar projection on the axes u and v).
struct Paint {
    explicit Paint(int c = 0) : colour(c) {}

    int colour;
    bool detail = false;
    V3 detailNormal, origin, axisU, axisV; // axes scaled so that the picture spans [0, 1]
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0; // picture rectangle in texture coordinates
};

/// One decimal text of a number, always with a fraction so that the reader takes it as floating.
std::string number(double v) {
    char buffer[64];
    if (std::fabs(v) < 0.000005) v = 0; // no "-0.00000"
    std::snprintf(buffer, sizeof buffer, "%.5f", v);
    std::string s = buffer;
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    return s;
}

struct Part {
    std::string id;
    std::vector<int> indices;
};

class MeshBuilder {
public:
    explicit MeshBuilder(bool skinned) : skinned_(skinned) {}

    /// Starts the mesh part `id`; geometry that follows is given in its node's own space.
    void beginPart(const std::string& id) { parts_.push_back({id, {}}); }

    /// One triangle, turned so that its front (counter-clockwise) faces away from `inside`.
    void triangle(V3 a, V3 b, V3 c, V3 inside, const Paint& paint, Skin sa, Skin sb, Skin sc) {
        V3 n = cross(b - a, c - a);
        if (length(n) < 1e-10) return; // collapsed at a pole or a tip
        if (dot(n, (a + b + c) * (1.0 / 3) - inside) < 0) {
            std::swap(b, c);
            std::swap(sb, sc);
            n = -n;
        }
        n = normalize(n);
        const auto [fu, fv] = Picture::cellUv(paint.colour);
        const V3 corners[3] = {a, b, c};
        const Skin skins[3] = {sa, sb, sc};
        const bool detailed = paint.detail && dot(n, paint.detailNormal) > 0.5;
        for (int k = 0; k < 3; ++k) {
            double u = fu, v = fv;
            if (detailed) {
                const V3 d = corners[k] - paint.origin;
                u = paint.u0 + (paint.u1 - paint.u0) * std::fmax(0.0, std::fmin(1.0, dot(d, paint.axisU)));
                v = paint.v0 + (paint.v1 - paint.v0) * std::fmax(0.0, std::fmin(1.0, dot(d, paint.axisV)));
            }
            addVertex(corners[k], n, u, v, skins[k]);
        }
    }

    const std::vector<std::string>& vertexTexts() const { return vertices_; }
    const std::vector<Part>& parts() const { return parts_; }
    bool skinned() const { return skinned_; }

private:
    void addVertex(V3 p, V3 n, double u, double v, Skin s) {
        std::string text = number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ", " + number(n.x) + ", " +
                           number(n.y) + ", " + number(n.z) + ", " + number(u) + ", " + number(v);
        if (skinned_) {
            text += ", " + number(s.b0) + ", " + number(s.w0) + ", " + number(s.b1) + ", " + number(s.w1);
        }
        auto [it, added] = index_.emplace(text, int(vertices_.size()));
        if (added) vertices_.push_back(text);
        if (vertices_.size() > 65536) throw std::runtime_error("too many vertices for 16-bit indices");
        parts_.back().indices.push_back(it->second);
    }

    bool skinned_;
    std::vector<std::string> vertices_;
    std::map<std::string, int> index_;
    std::vector<Part> parts_;
};

/// One cross-section of a loft: an ellipse (polygon) at height y around (cx, cz).
struct Ring {
    double y, rx, rz;
    Paint paint;    // paint of the band from this ring to the next (and of a cap on this ring)
    Skin skin = {}; // bone weights of the ring's vertices
    double cx = 0, cz = 0;
};

/// A closed body of rings stacked along the frame's y axis; flat caps close open ends.
void loft(MeshBuilder& mesh, const Frame& f, const std::vector<Ring>& rings, int sides, double phase = 0.5) {
    const auto point = [&](const Ring& r, int k) {
        const double a = 2 * kPi * (k + phase) / sides;
        return f.apply({r.cx + r.rx * std::sin(a), r.y, r.cz + r.rz * std::cos(a)});
    };
    for (std::size_t i = 0; i + 1 < rings.size(); ++i) {
        const Ring& lo = rings[i];
        const Ring& hi = rings[i + 1];
        const V3 inside = f.apply({(lo.cx + hi.cx) / 2, (lo.y + hi.y) / 2, (lo.cz + hi.cz) / 2});
        for (int k = 0; k < sides; ++k) {
            const V3 a = point(lo, k), b = point(lo, k + 1), c = point(hi, k + 1), d = point(hi, k);
            mesh.triangle(a, b, c, inside, lo.paint, lo.skin, lo.skin, hi.skin);
            mesh.triangle(a, c, d, inside, lo.paint, lo.skin, hi.skin, hi.skin);
        }
    }
    const auto cap = [&](const Ring& r, double inward, const Paint& paint) {
        if (r.rx < 1e-9 || r.rz < 1e-9) return;
        const V3 centre = f.apply({r.cx, r.y, r.cz});
        const V3 inside = f.apply({r.cx, r.y + inward, r.cz});
        for (int k = 0; k < sides; ++k) {
            mesh.triangle(centre, point(r, k), point(r, k + 1), inside, paint, r.skin, r.skin, r.skin);
        }
    };
    const double span = rings.back().y - rings.front().y;
    cap(rings.front(), span * 0.25, rings.front().paint);
    cap(rings.back(), -span * 0.25, rings[rings.size() - 2].paint);
}

Paint flat(int colour) { return Paint(colour); }

/// A box of half extents h centred on the frame's origin.
void box(MeshBuilder& mesh, const Frame& f, V3 h, const Paint& paint, Skin skin = {}) {
    const double k = std::sqrt(2.0);
    loft(mesh, f, {{-h.y, h.x * k, h.z * k, paint, skin}, {h.y, h.x * k, h.z * k, paint, skin}}, 4, 0.5);
}

/// An ellipsoid of radii r centred on the frame's origin.
void ellipsoid(MeshBuilder& mesh, const Frame& f, V3 r, const Paint& paint, int sides = 10, int bands = 6,
               Skin skin = {}) {
    std::vector<Ring> rings;
    for (int i = 0; i <= bands; ++i) {
        const double t = kPi * i / bands;
        rings.push_back({-r.y * std::cos(t), r.x * std::sin(t), r.z * std::sin(t), paint, skin});
    }
    loft(mesh, f, rings, sides);
}

/// A frame at `from` whose y axis points at `to`.
Frame along(V3 from, V3 to) { return {from, fromTo({0, 1, 0}, to - from)}; }

/// A flat plate: the convex outline (x, y) extruded by `thickness` along z, the front at +z.
void plate(MeshBuilder& mesh, const Frame& f, const std::vector<std::pair<double, double>>& outline,
           double thickness, const Paint& front, const Paint& rim) {
    V3 centre{};
    for (auto [x, y] : outline) centre = centre + V3{x, y, 0};
    centre = centre * (1.0 / outline.size());
    const double z = thickness / 2;
    const std::size_t n = outline.size();
    const V3 inside = f.apply(centre);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x0, y0] = outline[i];
        const auto [x1, y1] = outline[(i + 1) % n];
        const V3 a{x0, y0, z}, b{x1, y1, z}, c{x0, y0, -z}, d{x1, y1, -z};
        mesh.triangle(f.apply(centre + V3{0, 0, z}), f.apply(a), f.apply(b), inside, front, {}, {}, {});
        mesh.triangle(f.apply(centre - V3{0, 0, z}), f.apply(c), f.apply(d), inside, rim, {}, {}, {});
        mesh.triangle(f.apply(a), f.apply(b), f.apply(d), inside, rim, {}, {}, {});
        mesh.triangle(f.apply(a), f.apply(d), f.apply(c), inside, rim, {}, {}, {});
    }
}

// ---------------------------------------------------------------------------------------------------
// Model file text.

struct NodeOut {
    std::string id;
    Frame local;                                   // translation and rotation written; scale 1
    std::string part;                              // mesh part drawn by the node, or empty
    std::vector<std::pair<std::string, V3>> bones; // skinned part: bone node and bind-pose translation
    std::vector<NodeOut> children;
};

struct Keyframe {
    double timeMs;
    V3 translation;
    Q rotation;
};

struct Track {
    std::string bone;
    std::vector<Keyframe> keys;
};

std::string vec(V3 v) { return "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + "]"; }
std::string quat(Q q) {
    return "[" + number(q.x) + ", " + number(q.y) + ", " + number(q.z) + ", " + number(q.w) + "]";
}

void writeNode(std::string& out, const NodeOut& node, const std::string& material, const std::string& pad) {
    out += pad + "{\n";
    out += pad + "  \"id\": \"" + node.id + "\",\n";
    out += pad + "  \"translation\": " + vec(node.local.t) + ",\n";
    out += pad + "  \"rotation\": " + quat(node.local.r) + ",\n";
    out += pad + "  \"scale\": [1.0, 1.0, 1.0]";
    if (!node.part.empty()) {
        out += ",\n" + pad + "  \"parts\": [{\"meshpartid\": \"" + node.part + "\", \"materialid\": \"" +
               material + "\"";
        if (!node.bones.empty()) {
            out += ", \"bones\": [\n";
            for (std::size_t i = 0; i < node.bones.size(); ++i) {
                out += pad + "    {\"node\": \"" + node.bones[i].first +
                       "\", \"translation\": " + vec(node.bones[i].second) +
                       ", \"rotation\": [0.0, 0.0, 0.0, 1.0], \"scale\": [1.0, 1.0, 1.0]}";
                out += i + 1 < node.bones.size() ? ",\n" : "\n";
            }
            out += pad + "  ]";
        }
        out += "}]";
    }
    if (!node.children.empty()) {
        out += ",\n" + pad + "  \"children\": [\n";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            writeNode(out, node.children[i], material, pad + "    ");
            out += i + 1 < node.children.size() ? ",\n" : "\n";
        }
        out += pad + "  ]";
    }
    out += "\n" + pad + "}";
}

std::string modelText(const std::string& id, const MeshBuilder& mesh, const std::string& texture,
                      const std::vector<NodeOut>& nodes, const std::string& animationId,
                      const std::vector<Track>& tracks) {
    const std::string material = id + "_material";
    std::string out = "{\n  \"version\": [0, 1],\n  \"id\": \"" + id + "\",\n  \"meshes\": [{\n";
    out += "    \"attributes\": [\"POSITION\", \"NORMAL\", \"TEXCOORD0\"";
    out += mesh.skinned() ? ", \"BLENDWEIGHT0\", \"BLENDWEIGHT1\"],\n" : "],\n";
    out += "    \"vertices\": [\n";
    for (std::size_t i = 0; i < mesh.vertexTexts().size(); ++i) {
        out += "      " + mesh.vertexTexts()[i] + (i + 1 < mesh.vertexTexts().size() ? ",\n" : "\n");
    }
    out += "    ],\n    \"parts\": [\n";
    for (std::size_t p = 0; p < mesh.parts().size(); ++p) {
        const Part& part = mesh.parts()[p];
        out += "      {\"id\": \"" + part.id + "\", \"type\": \"TRIANGLES\", \"indices\": [";
        for (std::size_t i = 0; i < part.indices.size(); ++i) {
            if (i % 24 == 0) out += "\n        ";
            out += std::to_string(part.indices[i]) + (i + 1 < part.indices.size() ? ", " : "");
        }
        out += "\n      ]}" + std::string(p + 1 < mesh.parts().size() ? ",\n" : "\n");
    }
    out += "    ]\n  }],\n";
    out += "  \"materials\": [{\"id\": \"" + material + "\", \"textures\": [{\"id\": \"" + id +
           "_diffuse\", \"filename\": \"" + texture + "\", \"type\": \"DIFFUSE\"}]}],\n";
    out += "  \"nodes\": [\n";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        writeNode(out, nodes[i], material, "    ");
        out += i + 1 < nodes.size() ? ",\n" : "\n";
    }
    out += "  ]";
    if (!tracks.empty()) {
        out += ",\n  \"animations\": [{\"id\": \"" + animationId + "\", \"bones\": [\n";
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            out += "    {\"boneId\": \"" + tracks[t].bone + "\", \"keyframes\": [\n";
            const auto& keys = tracks[t].keys;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                out += "      {\"keytime\": " + number(keys[k].timeMs) +
                       ", \"translation\": " + vec(keys[k].translation) +
                       ", \"rotation\": " + quat(keys[k].rotation) + ", \"scale\": [1.0, 1.0, 1.0]}" +
                       (k + 1 < keys.size() ? ",\n" : "\n");
            }
            out += "    ]}" + std::string(t + 1 < tracks.size() ? ",\n" : "\n");
        }
        out += "  ]}]";
    }
    out += "\n}\n";
    return out;
}

// ---------------------------------------------------------------------------------------------------
// The knight: steel armour, a blue tabard and shield with a golden cross, a red crest; sword in the
// right hand (at -x, as the figure faces +z), shield on the left arm.

struct Asset {
    std::string model;
    std::vector<unsigned char> png;
};

/// The blue field with a golden cross and rim, drawn at (x0, y0) with size w × h.
void drawCrest(Picture& pic, int x0, int y0, int w, int h, Rgb field, Rgb gold) {
    pic.fill(x0, y0, w, h, gold);
    pic.fill(x0 + 3, y0 + 3, w - 6, h - 6, field);
    pic.fill(x0 + w / 2 - 4, y0 + 6, 8, h - 12, gold);
    pic.fill(x0 + 6, y0 + h / 3 - 4, w - 12, 8, gold);
}

Paint detailPaint(int colour, V3 normal, V3 origin, V3 axisU, double width, V3 axisV, double height,
                  std::array<double, 4> rect) {
    Paint p(colour);
    p.detail = true;
    p.detailNormal = normal;
    p.origin = origin;
    p.axisU = normalize(axisU) * (1.0 / width);
    p.axisV = normalize(axisV) * (1.0 / height);
    p.u0 = rect[0];
    p.v0 = rect[1];
    p.u1 = rect[2];
    p.v1 = rect[3];
    return p;
}

Asset buildKnight() {
    Picture pic;
    const int steel = pic.addColour({178, 186, 200});
    const int darkSteel = pic.addColour({138, 136, 160});
    const int blue = pic.addColour({40, 78, 196});
    const int gold = pic.addColour({236, 190, 60});
    const int red = pic.addColour({214, 40, 40});
    const int leather = pic.addColour({150, 96, 56});
    const int slit = pic.addColour({84, 50, 92});
    const int blade = pic.addColour({222, 228, 240});
    drawCrest(pic, 64, 0, 64, 64, {40, 78, 196}, {236, 190, 60});
    const double s = Picture::kSize;
    // Inset by half a texel: faces at the rim of the projection still sample the crest.
    const std::array<double, 4> crest{64.5 / s, 0.5 / s, 127.5 / s, 63.5 / s};

    MeshBuilder mesh(false);

    // Body node: at the figure's origin.
    mesh.beginPart("body");
    // Legs and sabatons.
    for (double side : {-1.0, 1.0}) {
        const V3 hip{0.13 * side, 0.95, 0}, knee{0.14 * side, 0.52, 0.03}, ankle{0.14 * side, 0.12, 0};
        loft(mesh, along(hip, knee),
             {{0, 0.1, 0.1, flat(steel)}, {length(knee - hip), 0.085, 0.085, flat(steel)}}, 8);
        loft(mesh, along(knee, ankle),
             {{0, 0.085, 0.085, flat(steel)}, {length(ankle - knee), 0.07, 0.07, flat(steel)}}, 8);
        ellipsoid(mesh, {knee + V3{0, 0, 0.04}}, {0.075, 0.06, 0.06}, flat(darkSteel), 8, 4);
        box(mesh, {{0.14 * side, 0.065, 0.06}}, {0.075, 0.065, 0.15}, flat(darkSteel));
    }
    // Tabard skirt and torso: blue with the crest in front below the chest plate, steel above.
    const Paint tabard =
        detailPaint(blue, {0, 0, 1}, {-0.2, 1.3, 0}, {1, 0, 0}, 0.4, {0, -1, 0}, 0.62, crest);
    loft(mesh, {},
         {{0.66, 0.26, 0.2, tabard},
          {0.8, 0.23, 0.17, tabard},
          {0.98, 0.21, 0.15, flat(leather)},
          {1.05, 0.21, 0.15, tabard},
          {1.22, 0.25, 0.17, tabard},
          {1.3, 0.28, 0.18, flat(steel)},
          {1.46, 0.28, 0.17, flat(steel)},
          {1.54, 0.2, 0.13, flat(steel)},
          {1.58, 0.08, 0.08, flat(darkSteel)}},
         12);
    // Neck, pauldrons, arms and gauntlets.
    loft(mesh, {}, {{1.5, 0.075, 0.075, flat(darkSteel)}, {1.62, 0.07, 0.07, flat(darkSteel)}}, 8);
    const V3 rightShoulder{-0.32, 1.44, 0}, rightElbow{-0.38, 1.14, -0.02}, rightHand{-0.36, 1.06, 0.28};
    const V3 leftShoulder{0.32, 1.44, 0}, leftElbow{0.4, 1.14, -0.02}, leftHand{0.4, 1.07, 0.26};
    for (auto [shoulder, elbow, hand] : {std::array<V3, 3>{rightShoulder, rightElbow, rightHand},
                                         std::array<V3, 3>{leftShoulder, leftElbow, leftHand}}) {
        ellipsoid(mesh, {shoulder + V3{0, 0.04, 0}}, {0.14, 0.1, 0.14}, flat(steel), 10, 5);
        loft(mesh, along(shoulder, elbow),
             {{0, 0.075, 0.075, flat(steel)}, {length(elbow - shoulder), 0.065, 0.065, flat(steel)}}, 8);
        ellipsoid(mesh, {elbow}, {0.07, 0.07, 0.07}, flat(darkSteel), 8, 4);
        loft(mesh, along(elbow, hand),
             {{0, 0.065, 0.065, flat(steel)}, {length(hand - elbow), 0.07, 0.07, flat(darkSteel)}}, 8);
        box(mesh, {hand}, {0.06, 0.06, 0.06}, flat(darkSteel));
    }

    // Helmet node: a great helm with a T-shaped visor and a red crest, set on the neck.
    const Frame helmetNode{{0, 1.57, 0.01}, rotY(radians(8))};
    mesh.beginPart("helmet");
    loft(mesh, {},
         {{0.0, 0.16, 0.17, flat(steel)},
          {0.03, 0.165, 0.175, flat(gold)},
          {0.06, 0.165, 0.175, flat(steel)},
          {0.26, 0.17, 0.18, flat(steel)},
          {0.33, 0.15, 0.16, flat(steel)},
          {0.38, 0.1, 0.11, flat(steel)},
          {0.4, 0.0, 0.0, flat(steel)}},
         12);
    box(mesh, {{0, 0.2, 0.17}}, {0.12, 0.016, 0.02}, flat(slit));
    box(mesh, {{0, 0.13, 0.175}}, {0.016, 0.06, 0.02}, flat(slit));
    loft(mesh, {{0, 0.42, 0.0}, rotX(radians(90))},
         {{-0.22, 0.02, 0.05, flat(red)}, {0.0, 0.035, 0.1, flat(red)}, {0.2, 0.02, 0.05, flat(red)}}, 6, 0);

    // Sword node: gripped in the right hand, the blade raised forward and outward.
    const Frame swordNode{rightHand, rotY(radians(-30)) * rotX(radians(55))};
    mesh.beginPart("sword");
    box(mesh, {{0, 0, 0}}, {0.03, 0.11, 0.03}, flat(leather));
    ellipsoid(mesh, {{0, -0.13, 0}}, {0.045, 0.045, 0.045}, flat(gold), 8, 4);
    box(mesh, {{0, 0.13, 0}}, {0.17, 0.025, 0.04}, flat(gold));
    loft(mesh, {},
         {{0.15, 0.05, 0.015, flat(blade)}, {0.9, 0.045, 0.015, flat(blade)}, {1.05, 0.0, 0.0, flat(blade)}},
         4, 0);

    // Shield node: a heater shield on the left forearm, facing out to the front and left, tipped up.
    const Frame shieldNode{leftHand + V3{0.1, 0.02, -0.1}, rotY(radians(55)) * rotX(radians(-28))};
    mesh.beginPart("shield");
    const Paint shieldFront =
        detailPaint(blue, {0, 0, 1}, {-0.3, 0.32, 0}, {1, 0, 0}, 0.6, {0, -1, 0}, 0.78, crest);
    plate(mesh, {},
          {{-0.3, 0.32},
           {0.3, 0.32},
           {0.29, 0.02},
           {0.24, -0.2},
           {0.14, -0.36},
           {0.0, -0.46},
           {-0.14, -0.36},
           {-0.24, -0.2},
           {-0.29, 0.02}},
          0.05, shieldFront, flat(gold));

    std::vector<NodeOut> nodes{{"knight_body", {}, "body", {}, {}}};
    nodes[0].children = {{"helmet", helmetNode, "helmet", {}, {}},
                         {"sword", swordNode, "sword", {}, {}},
                         {"shield", shieldNode, "shield", {}, {}}};
    return {modelText("knight", mesh, "knight.png", nodes, "", {}), encodePng(pic)};
}

// ---------------------------------------------------------------------------------------------------
// The runner: a skinned person in a green shirt and blue trousers with a 12-bone skeleton, running.

enum BoneId {
    hips,
    spine,
    chest,
    head,
    upperArmL,
    lowerArmL,
    upperArmR,
    lowerArmR,
    upperLegL,
    lowerLegL,
    upperLegR,
    lowerLegR,
    boneCount
};

struct BoneDef {
    const char* name;
    int parent;
    V3 rest; // joint position in figure space
};

constexpr double kHipHeight = 1.0;

const std::array<BoneDef, boneCount>& skeleton() {
    static const std::array<BoneDef, boneCount> bones{{
        {"hips", -1, {0, kHipHeight, 0}},
        {"spine", hips, {0, 1.12, 0}},
        {"chest", spine, {0, 1.32, 0}},
        {"head", chest, {0, 1.57, 0}},
        {"upperarm.L", chest, {0.22, 1.5, 0}},
        {"lowerarm.L", upperArmL, {0.25, 1.22, 0}},
        {"upperarm.R", chest, {-0.22, 1.5, 0}},
        {"lowerarm.R", upperArmR, {-0.25, 1.22, 0}},
        {"upperleg.L", hips, {0.11, 0.95, 0}},
        {"lowerleg.L", upperLegL, {0.12, 0.52, 0}},
        {"upperleg.R", hips, {-0.11, 0.95, 0}},
        {"lowerleg.R", upperLegR, {-0.12, 0.52, 0}},
    }};
    return bones;
}

V3 localRest(int b) {
    const auto& bones = skeleton();
    return bones[b].parent < 0 ? bones[b].rest : bones[b].rest - bones[bones[b].parent].rest;
}

constexpr double kRunSeconds = 1.2;
constexpr int kRunKeys = 24; // intervals; the last key repeats the first, so the loop is seamless

/// The local rotations of the run at phase p (radians, one stride cycle per 2π) and the hip lift.
std::array<Q, boneCount> runPose(double p) {
    std::array<Q, boneCount> r{};
    const double sw = std::sin(p);
    r[hips] = rotY(0.18 * sw);
    r[spine] = rotX(0.22) * rotY(-0.1 * sw);
    r[chest] = rotX(0.06) * rotY(-0.2 * sw);
    r[head] = rotX(-0.22) * rotY(0.12 * sw);
    // Arms swing against the legs, elbows bent.
    r[upperArmL] = rotZ(0.14) * rotX(0.75 * sw);
    r[upperArmR] = rotZ(-0.14) * rotX(-0.75 * sw);
    r[lowerArmL] = rotX(-1.35 - 0.25 * sw);
    r[lowerArmR] = rotX(-1.35 + 0.25 * sw);
    // Legs: the thigh swings forward (negative x rotation) while the knee folds in the swing phase.
    r[upperLegL] = rotX(-0.75 * sw - 0.1);
    r[upperLegR] = rotX(0.75 * sw - 0.1);
    r[lowerLegL] = rotX(0.25 + 1.2 * std::fmax(0.0, std::cos(p)));
    r[lowerLegR] = rotX(0.25 + 1.2 * std::fmax(0.0, -std::cos(p)));
    return r;
}

/// Global placements of the bones for local rotations `r` and hip translation `hipsAt`.
std::array<Frame, boneCount> solve(const std::array<Q, boneCount>& r, V3 hipsAt) {
    std::array<Frame, boneCount> g{};
    const auto& bones = skeleton();
    for (int b = 0; b < boneCount; ++b) {
        const V3 t = b == hips ? hipsAt : localRest(b);
        if (bones[b].parent < 0) {
            g[b] = {t, r[b]};
        } else {
            const Frame& p = g[bones[b].parent];
            g[b] = {p.apply(t), p.r * r[b]};
        }
    }
    return g;
}

/// Sole corners of a shoe in the lower leg's space (relative to the knee).
const std::array<V3, 4> kSole{
    {{-0.06, -0.52, -0.08}, {0.06, -0.52, -0.08}, {-0.06, -0.52, 0.2}, {0.06, -0.52, 0.2}}};

Asset buildCharacter(std::vector<Track>& tracks) {
    Picture pic;
    const int skin = pic.addColour({236, 184, 146});
    const int hair = pic.addColour({196, 120, 48});
    const int shirt = pic.addColour({52, 178, 84});
    const int trousers = pic.addColour({68, 96, 178});
    const int shoe = pic.addColour({186, 70, 52});
    const int belt = pic.addColour({232, 216, 96});
    const int white = pic.addColour({236, 236, 236});

    const auto& bones = skeleton();
    MeshBuilder mesh(true);
    mesh.beginPart("character");

    // Pelvis, belt, waist, chest: one loft, weights moving from hips to spine to chest.
    loft(mesh, {},
         {{0.84, 0.15, 0.11, flat(trousers), bone(hips)},
          {0.96, 0.18, 0.12, flat(trousers), bone(hips)},
          {1.02, 0.18, 0.125, flat(belt), bone(hips)},
          {1.07, 0.175, 0.12, flat(shirt), blend(hips, spine)},
          {1.2, 0.175, 0.12, flat(shirt), bone(spine)},
          {1.32, 0.2, 0.13, flat(shirt), blend(spine, chest)},
          {1.44, 0.23, 0.14, flat(shirt), bone(chest)},
          {1.52, 0.21, 0.12, flat(shirt), bone(chest)},
          {1.56, 0.09, 0.07, flat(shirt), bone(chest)}},
         12);
    // Neck and head with hair on top and at the back; a white "number" patch on the back of the shirt.
    loft(mesh, {},
         {{1.5, 0.055, 0.055, flat(skin), bone(chest)}, {1.63, 0.055, 0.055, flat(skin), bone(head)}}, 8);
    std::vector<Ring> headRings;
    const V3 headCentre{0, 1.76, 0.01};
    for (int i = 0; i <= 7; ++i) {
        const double t = kPi * i / 7;
        const double y = headCentre.y - 0.15 * std::cos(t);
        headRings.push_back({y, 0.12 * std::sin(t), 0.135 * std::sin(t), flat(y > 1.79 ? hair : skin),
                             bone(head), 0, headCentre.z});
    }
    loft(mesh, {}, headRings, 10);
    box(mesh, {{0, 1.78, -0.07}}, {0.11, 0.08, 0.07}, flat(hair), bone(head));
    box(mesh, {{0, 1.36, -0.125}}, {0.09, 0.08, 0.012}, flat(white), bone(chest));

    // Arms: short sleeves, bare forearms and hands.
    for (auto [upper, lower] : {std::pair{upperArmL, lowerArmL}, std::pair{upperArmR, lowerArmR}}) {
        const V3 shoulder = bones[upper].rest, elbow = bones[lower].rest;
        const V3 hand = elbow + V3{elbow.x > 0 ? 0.01 : -0.01, -0.25, 0};
        ellipsoid(mesh, {shoulder}, {0.085, 0.08, 0.085}, flat(shirt), 8, 4, bone(upper));
        const double upperLength = length(elbow - shoulder);
        loft(mesh, along(shoulder, elbow),
             {{0, 0.07, 0.07, flat(shirt), bone(upper)},
              {upperLength * 0.45, 0.062, 0.062, flat(skin), bone(upper)},
              {upperLength, 0.05, 0.05, flat(skin), blend(upper, lower)}},
             8);
        loft(mesh, along(elbow, hand),
             {{0, 0.05, 0.05, flat(skin), blend(lower, upper)},
              {length(hand - elbow), 0.042, 0.042, flat(skin), bone(lower)}},
             8);
        ellipsoid(mesh, {hand + V3{0, -0.04, 0}}, {0.045, 0.06, 0.05}, flat(skin), 8, 4, bone(lower));
    }
    // Legs: trousers to the ankle, then the shoe.
    for (auto [upper, lower] : {std::pair{upperLegL, lowerLegL}, std::pair{upperLegR, lowerLegR}}) {
        const V3 hip = bones[upper].rest, knee = bones[lower].rest;
        const V3 ankle = knee + V3{0, -0.42, 0};
        loft(mesh, along(hip + V3{0, 0.06, 0}, knee),
             {{0, 0.1, 0.1, flat(trousers), bone(upper)},
              {length(knee - hip) + 0.06, 0.075, 0.075, flat(trousers), blend(upper, lower)}},
             8);
        loft(mesh, along(knee, ankle),
             {{0, 0.075, 0.075, flat(trousers), blend(lower, upper)},
              {0.3, 0.062, 0.062, flat(trousers), bone(lower)},
              {0.42, 0.056, 0.056, flat(trousers), bone(lower)}},
             8);
        box(mesh, {knee + V3{0, -0.46, 0.06}}, {0.06, 0.06, 0.14}, flat(shoe), bone(lower));
    }

    // Bind poses: the rest joints, unrotated.
    NodeOut skinNode{"character", {}, "character", {}, {}};
    for (int b = 0; b < boneCount; ++b) skinNode.bones.push_back({bones[b].name, bones[b].rest});
    std::vector<NodeOut> byBone(boneCount);
    for (int b = 0; b < boneCount; ++b) byBone[b] = {bones[b].name, {localRest(b)}, "", {}, {}};
    for (int b = boneCount - 1; b > 0; --b) {
        auto& siblings = byBone[bones[b].parent].children;
        siblings.insert(siblings.begin(), byBone[b]);
    }
    const std::vector<NodeOut> nodes{skinNode, byBone[hips]};

    // The run: the hips sit so that the lower sole touches the ground, plus a small lift after each
    // push-off; every bone carries translation, rotation and scale in every key.
    tracks.assign(boneCount, {});
    for (int b = 0; b < boneCount; ++b) tracks[b].bone = bones[b].name;
    for (int k = 0; k <= kRunKeys; ++k) {
        const int step = k % kRunKeys;
        const double p = 2 * kPi * step / kRunKeys;
        const auto pose = runPose(p);
        const auto g = solve(pose, bones[hips].rest);
        double lowest = 1e9;
        for (int leg : {lowerLegL, lowerLegR}) {
            for (V3 c : kSole) lowest = std::fmin(lowest, g[leg].apply(c).y);
        }
        const double lift = 0.05 * std::fmax(0.0, std::sin(2 * p - 0.6));
        const V3 hipsAt = bones[hips].rest + V3{0, -lowest + lift, 0};
        for (int b = 0; b < boneCount; ++b) {
            tracks[b].keys.push_back(
                {1000.0 * kRunSeconds * k / kRunKeys, b == hips ? hipsAt : localRest(b), pose[b]});
        }
    }
    return {modelText("character_male_0", mesh, "character_male_0.png", nodes, "run_1h", tracks),
            encodePng(pic)};
}

// ---------------------------------------------------------------------------------------------------
// Test models written the way other people's exporters and editors write them (tests/gfx/data/exported):
// an empty "id", numbers in their shortest form (so whole numbers are integer literals: 0, 1, 500),
// tracks holding only the components that move, materials carrying colours, opacity and shininess,
// some of them without textures. Positions are in clip space, so a test can draw them with an identity
// camera and know where every quad lands; edges are multiples of 1/64, pixel edges of a 128-pixel view.

/// Shortest text of a number that reads back to the same double; whole numbers have no fraction.
std::string shortest(double v) {
    if (v == 0) return "0"; // no "-0"
    char buffer[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
        return buffer;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (std::strtod(buffer, nullptr) == v) break;
    }
    return buffer;
}

/// The numbers separated by ", ".
std::string joined(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) out += (out.empty() ? "" : ", ") + shortest(v);
    return out;
}

std::string list(std::initializer_list<double> values) { return "[" + joined(values) + "]"; }

/// One quad of the exported scenes: corners (x0, y0) and (x1, y1) at depth z, facing +z, texture
/// coordinates (u0, v0) to (u1, v1) from the lower left corner to the upper right one.
struct Quad {
    std::string part, material;
    double x0, y0, x1, y1, z;
    double u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

/// A model of quads: one mesh (POSITION, NORMAL, TEXCOORD0) with one part per quad, one node per
/// quad, the given materials text.
std::string quadModel(const std::vector<Quad>& quads, const std::string& materials) {
    std::string vertices, parts, nodes;
    int base = 0;
    for (const Quad& q : quads) {
        const double corners[4][4] = {{q.x0, q.y0, q.u0, q.v0},
                                      {q.x1, q.y0, q.u1, q.v0},
                                      {q.x1, q.y1, q.u1, q.v1},
                                      {q.x0, q.y1, q.u0, q.v1}};
        for (const auto& c : corners)
            vertices += std::string(vertices.empty() ? "" : ",\n        ") +
                        joined({c[0], c[1], q.z, 0, 0, 1, c[2], c[3]});
        parts += std::string(parts.empty() ? "" : ",\n        ") + "{\"id\": \"" + q.part +
                 "\", \"type\": \"TRIANGLES\", \"indices\": " +
                 list({double(base), double(base + 1), double(base + 2), double(base), double(base + 2),
                       double(base + 3)}) +
                 "}";
        nodes += std::string(nodes.empty() ? "" : ",\n    ") + "{\"id\": \"" + q.part +
                 "\", \"parts\": [{\"meshpartid\": \"" + q.part + "\", \"materialid\": \"" + q.material +
                 "\"}]}";
        base += 4;
    }
    return "{\n  \"version\": [0, 1],\n  \"id\": \"\",\n  \"meshes\": [{\n    \"attributes\": "
           "[\"POSITION\", \"NORMAL\", \"TEXCOORD0\"],\n    \"vertices\": [\n        " +
           vertices + "\n    ],\n    \"parts\": [\n        " + parts +
           "\n    ]\n  }],\n  \"materials\": [\n" + materials + "\n  ],\n  \"nodes\": [\n    " + nodes +
           "\n  ]\n}\n";
}

/// One material as exporters write it: every colour (whole numbers as integers), opacity, shininess,
/// and a diffuse texture when `texture` is not empty.
std::string exportedMaterial(const std::string& id, std::initializer_list<double> diffuse, double opacity,
                             const std::string& texture = "") {
    std::string out =
        "    {\"id\": \"" + id + "\", \"ambient\": [0.2, 0.2, 0.2], \"diffuse\": " + list(diffuse) +
        ", \"emissive\": [0, 0, 0], \"specular\": [0, 0, 0], \"opacity\": " + shortest(opacity) +
        ", \"shininess\": 0";
    if (!texture.empty())
        out += ", \"textures\": [{\"id\": \"" + id + "_diffuse\", \"filename\": \"" + texture +
               "\", \"type\": \"DIFFUSE\"}]";
    return out + "}";
}

std::string pngOf(int width, int height, const std::vector<unsigned char>& rgb) {
    const std::vector<unsigned char> png = encodePng(width, height, rgb);
    return std::string(png.begin(), png.end());
}

/// Node animation shapes as exporters write them: each track names only the components it moves.
std::string partialTracksModel() {
    struct Key {
        double ms;
        std::string components; // the keyframe's own text after "keytime"
    };
    struct Bone {
        std::string id;
        std::vector<Key> keys;
    };
    const double h = std::sqrt(0.5); // sin and cos of 45 degrees
    const std::vector<Bone> bones = {
        {"t", {{0, "\"translation\": [0, 0, 0]"}, {1000, "\"translation\": [2, 0, -4]"}}},
        {"r",
         {{0, "\"rotation\": [0, 0, 0, 1]"},
          {500, "\"rotation\": " + list({0, h, 0, h})},
          {1000, "\"rotation\": [0, 1, 0, 0]"}}},
        {"s", {{0, "\"scale\": [1, 1, 1]"}, {1000, "\"scale\": [3, 2, 1]"}}},
        {"tr",
         {{0, "\"translation\": [0, 1, 0], \"rotation\": [0, 0, 0, 1]"},
          {2000, "\"translation\": [0, 3, 0], \"rotation\": " + list({h, 0, 0, h})}}},
        {"rs",
         {{0, "\"rotation\": [0, 0, 0, 1], \"scale\": [2, 2, 2]"},
          {1000, "\"rotation\": " + list({0, 0, h, h}) + ", \"scale\": [4, 4, 4]"}}},
        {"ts",
         {{250, "\"translation\": [1, 0, 0], \"scale\": [1, 1, 1]"},
          {750.5, "\"translation\": [1, 0, 2], \"scale\": [1, 1, 3]"}}},
    };
    // Every node rests away from the identity, so a component that no track moves shows.
    const double s30 = std::sin(radians(15)), c30 = std::cos(radians(15));
    std::string nodes, tracks;
    for (const Bone& bone : bones) {
        nodes += std::string(nodes.empty() ? "" : ",\n    ") + "{\"id\": \"" + bone.id +
                 "\", \"translation\": [1, 2, 3], \"rotation\": " + list({0, s30, 0, c30}) +
                 ", \"scale\": [0.5, 0.5, 0.5]}";
        std::string keys;
        for (const Key& key : bone.keys)
            keys += std::string(keys.empty() ? "" : ",\n          ") + "{\"keytime\": " + shortest(key.ms) +
                    ", " + key.components + "}";
        tracks += std::string(tracks.empty() ? "" : ",\n      ") + "{\"boneId\": \"" + bone.id +
                  "\", \"keyframes\": [\n          " + keys + "\n        ]}";
    }
    return "{\n  \"version\": [0, 1],\n  \"id\": \"\",\n  \"meshes\": [],\n  \"materials\": [],\n  "
           "\"nodes\": [\n    " +
           nodes + "\n  ],\n  \"animations\": [{\n    \"id\": \"take\",\n    \"bones\": [\n      " + tracks +
           "\n    ]\n  }]\n}\n";
}

void writeExportedFixtures(const std::string& dir,
                           const std::function<void(const std::string&, const std::string&)>& write) {
    write(dir + "/partial_tracks.g3dj", partialTracksModel());

    // Upper left: a coloured part without texture. Upper right: a coloured part with a texture of two
    // texels (white, then (128, 64, 255)). Lower left: an opaque red wall, and in front of it a
    // half-transparent blue pane reaching over the black background on the right.
    write(dir + "/materials.g3dj", quadModel({{"plain", "paint", -0.875, 0.125, -0.125, 0.875, 0},
                                              {"tinted", "tinted", 0.125, 0.125, 0.875, 0.875, 0},
                                              {"wall", "brick", -0.875, -0.875, -0.125, -0.125, 0.5},
                                              {"pane", "glass", -0.5, -0.75, 0.5, -0.25, -0.5}},
                                             exportedMaterial("paint", {0.2, 0.6, 1}, 1) + ",\n" +
                                                 exportedMaterial("tinted", {1, 0.5, 0.25}, 1, "tint.png") +
                                                 ",\n" + exportedMaterial("brick", {1, 0, 0}, 1) + ",\n" +
                                                 exportedMaterial("glass", {0, 0, 1}, 0.5)));
    write(dir + "/tint.png", pngOf(2, 1, {255, 255, 255, 128, 64, 255}));

    // A floor over the whole view whose texture coordinates run from -8 to 8, tiled with a 2 x 2
    // checker; the trim, out of view, names the same picture through another material.
    write(dir + "/tiled_floor.g3dj",
          quadModel({{"floor", "floor", -1, -1, 1, 1, 0, -8, -8, 8, 8}, {"trim", "trim", 4, 4, 5, 5, 0}},
                    exportedMaterial("floor", {1, 1, 1}, 1, "checker.png") + ",\n" +
                        exportedMaterial("trim", {0.5, 0.5, 0.5}, 1, "checker.png")));
    write(dir + "/checker.png", pngOf(2, 2, {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    const bool fixtures = argc == 3 && std::string(argv[1]) == "--exported";
    if (argc != 2 && !fixtures) {
        std::cerr << "usage: velk_asset_generator <output directory>\n"
                     "       velk_asset_generator --exported <output directory>\n";
        return 2;
    }
    try {
        if (fixtures) {
            writeExportedFixtures(argv[2], writeFile);
            return 0;
        }
        const std::string dir = argv[1];
        const Asset knight = buildKnight();
        writeFile(dir + "/knight.g3dj", knight.model);
        writeFile(dir + "/knight.png", std::string(knight.png.begin(), knight.png.end()));
        std::vector<Track> tracks;
        const Asset character = buildCharacter(tracks);
        writeFile(dir + "/character_male_0.g3dj", character.model);
        writeFile(dir + "/character_male_0.png", std::string(character.png.begin(), character.png.end()));
    } catch (const std::exception& e) {
        std::cerr << "velk_asset_generator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
