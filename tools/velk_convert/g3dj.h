// The `.g3dj` records the converter builds and the writer that turns them into the file's JSON text.
//
// The records hold exactly what the file says and nothing the reader does not read. The writer is
// deterministic (the same records give the same bytes on every machine): keys in a fixed order, every
// float in its shortest form that reads back to the same 32-bit value and always with a fraction or
// an exponent (0.0, 1.5, 1.0e-07), so that velk's reader takes it as a floating number, and every
// integer without one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk::convert::g3dj {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>; ///< x, y, z, w
using Rgb = std::array<float, 3>;

struct Texture {
    std::string id;
    std::string fileName; ///< relative to the model file's directory
    std::string type = "DIFFUSE";
};

struct Material {
    std::string id;
    std::optional<Rgb> diffuse, ambient, emissive, specular;
    std::optional<float> opacity, shininess;
    std::vector<Texture> textures;
};

/// A range of triangles of a mesh; indices address the mesh's vertices.
struct MeshPart {
    std::string id;
    std::vector<std::uint32_t> indices;
};

struct Mesh {
    std::string id;
    std::vector<std::string> attributes; ///< "POSITION", "NORMAL", "TEXCOORD0", "COLOR", "BLENDWEIGHT0", ...
    int vertexFloats = 0;                ///< floats per vertex, as the attributes lay it out
    std::vector<float> vertices;
    std::vector<MeshPart> parts;
};

/// One bone of a skinned node part: its node and the node's transform when the mesh was bound.
struct Bone {
    std::string node;
    Vec3 translation{0.0f, 0.0f, 0.0f};
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
};

struct NodePart {
    std::string meshPartId;
    std::string materialId;
    bool skinned = false; ///< writes "bones" (the bone list may be empty only in a broken model)
    std::vector<Bone> bones;
};

struct Node {
    std::string id;
    Vec3 translation{0.0f, 0.0f, 0.0f};
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    std::vector<NodePart> parts;
    std::vector<Node> children;
};

/// One key of a node's track: the components that are animated at this time.
struct Keyframe {
    double keytime = 0.0; ///< milliseconds
    std::optional<Vec3> translation;
    std::optional<Quat> rotation;
    std::optional<Vec3> scale;
};

struct NodeAnimation {
    std::string nodeId;
    std::vector<Keyframe> keyframes; ///< ascending keytimes
};

struct Animation {
    std::string id;
    std::vector<NodeAnimation> nodeAnimations;
};

struct Model {
    std::string id;
    std::vector<Mesh> meshes;
    std::vector<Material> materials;
    std::vector<Node> nodes; ///< roots
    std::vector<Animation> animations;
};

/// A number that is not finite (infinity, NaN): JSON has no form for it, so the writer refuses it
/// rather than write a file no reader takes. The converter refuses such numbers before writing; this
/// is the last line of defence.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The file's text. Raises `WriteError` for a number that is not finite, naming it and its line.
std::string write(const Model& model);

/// A float as the writer puts it: shortest round-trip form, with a fraction or an exponent.
/// Raises `WriteError` for a value that is not finite.
void appendFloat(std::string& out, float value);
/// A double the same way (key times).
void appendDouble(std::string& out, double value);

} // namespace velk::convert::g3dj
