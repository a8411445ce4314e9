// The `.g3dj` writer: records to JSON text, deterministic, floats always with a fraction.
#include "g3dj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace velk::convert::g3dj {

namespace {

// Inserts ".0" where the shortest form has neither fraction nor exponent mark ("1" -> "1.0") or an
// exponent without a fraction ("1e-07" -> "1.0e-07").
void appendNumberText(std::string& out, const char* first, const char* last) {
    // The text is the exact output of `std::to_chars`, which in its shortest form writes a
    // lowercase 'e' for an exponent and never a trailing ".0", so the cases below cover every form
    // it can give.
    const std::string_view text(first, static_cast<std::size_t>(last - first));
    // A decimal point already makes the number read as floating, with or without an exponent:
    // "1.5" and "1.5e-07" pass unchanged.
    if (text.find('.') != std::string_view::npos) {
        out.append(text);
        return;
    }
    // With no point, the text is either plain digits ("1000" becomes "1000.0") or digits followed
    // by an exponent ("1e+20" becomes "1.0e+20": ".0" goes before the 'e').
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out.append(text);
        out.append(".0");
    } else {
        out.append(text.substr(0, e));
        out.append(".0");
        out.append(text.substr(e));
    }
}

// Escapes only the quote, the backslash and bytes below 0x20; every other byte, including UTF-8
// sequences in ids and file names, is copied as it is.
void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        // Read as unsigned so that a byte of 0x80 or more, negative when char is signed, is not
        // taken for a control byte.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            out.append(escaped);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendUnsigned(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 bytes always hold it.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <std::size_t N>
void appendFloats(std::string& out, const std::array<float, N>& values) {
    out.push_back('[');
    // Small fixed arrays (colours, transforms) stay on one line as "[x, y, z]".
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out.append(", ");
        appendFloat(out, values[i]);
    }
    out.push_back(']');
}

// Two spaces per level of depth.
void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// "key": opening a member of an object at `depth`, after a comma when it is not the first.
void key(std::string& out, int depth, std::string_view name, bool& first) {
    // One `first` flag serves all members of one object: the first member gets no comma, and every
    // later one gets a comma before its newline.
    if (!first) out.push_back(',');
    first = false;
    out.push_back('\n');
    indent(out, depth);
    appendString(out, name);
    out.append(": ");
}

// A JSON array whose elements stand one per line at `depth + 1`, its closing bracket on a line of its
// own at `depth` ("[]" when it is empty). `writeElement(item, elementDepth)` writes one element.
template <class Items, class Write>
void writeArray(std::string& out, int depth, const Items& items, Write&& writeElement) {
    // Two items at depth 1 give "[\n    a,\n    b\n  ]"; with no items nothing is written between
    // the brackets, giving "[]".
    out.push_back('[');
    bool any = false;
    for (const auto& item : items) {
        if (any) out.push_back(',');
        any = true;
        out.push_back('\n');
        indent(out, depth + 1);
        writeElement(item, depth + 1);
    }
    if (any) {
        out.push_back('\n');
        indent(out, depth);
    }
    out.push_back(']');
}

// Closes an object whose members stand at `depth + 1`.
void closeObject(std::string& out, int depth) {
    out.push_back('\n');
    indent(out, depth);
    out.push_back('}');
}

void writeMesh(std::string& out, const Mesh& mesh, int depth) {
    out.push_back('{');
    bool first = true;
    key(out, depth + 1, "id", first);
    appendString(out, mesh.id);
    key(out, depth + 1, "attributes", first);
    out.push_back('[');
    for (std::size_t i = 0; i < mesh.attributes.size(); ++i) {
        if (i) out.append(", ");
        appendString(out, mesh.attributes[i]);
    }
    out.push_back(']');
    key(out, depth + 1, "vertices", first);
    out.push_back('[');
    // `vertexFloats` is the stride that puts each vertex on its own line; a stride of 0 keeps all
    // floats on one line.
    const std::size_t stride = static_cast<std::size_t>(mesh.vertexFloats);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        if (i) out.push_back(',');
        // With stride 3 and six floats the text is "[\n    a, b, c,\n    d, e, f\n  ]": the comma
        // comes first, then either a new line at a vertex's first float or a space.
        if (stride && i % stride == 0) {
            out.push_back('\n');
            indent(out, depth + 2);
        } else if (i) {
            out.push_back(' ');
        }
        appendFloat(out, mesh.vertices[i]);
    }
    // The closing bracket always gets its own line, even when there are no vertices.
    out.push_back('\n');
    indent(out, depth + 1);
    out.push_back(']');
    key(out, depth + 1, "parts", first);
    writeArray(out, depth + 1, mesh.parts, [&out](const MeshPart& part, int at) {
        out.push_back('{');
        bool partFirst = true;
        key(out, at + 1, "id", partFirst);
        appendString(out, part.id);
        key(out, at + 1, "type", partFirst);
        // Every part is written as triangles; the records hold no other primitive type.
        appendString(out, "TRIANGLES");
        key(out, at + 1, "indices", partFirst);
        out.push_back('[');
        for (std::size_t i = 0; i < part.indices.size(); ++i) {
            if (i) out.push_back(',');
            // Twenty-four indices, eight triangles, to a line; each line starts at an index that
            // is a multiple of 24.
            if (i % 24 == 0) {
                out.push_back('\n');
                indent(out, at + 2);
            } else {
                out.push_back(' ');
            }
            appendUnsigned(out, part.indices[i]);
        }
        out.push_back('\n');
        indent(out, at + 1);
        out.push_back(']');
        closeObject(out, at);
    });
    closeObject(out, depth);
}

void writeMaterial(std::string& out, const Material& material, int depth) {
    out.push_back('{');
    bool first = true;
    key(out, depth + 1, "id", first);
    appendString(out, material.id);
    // A table keeps the colour keys in a fixed order; a colour that is absent is skipped, not
    // written as a default.
    const std::pair<const char*, const std::optional<Rgb>*> colours[] = {{"diffuse", &material.diffuse},
                                                                         {"ambient", &material.ambient},
                                                                         {"emissive", &material.emissive},
                                                                         {"specular", &material.specular}};
    for (const auto& [name, colour] : colours) {
        if (!*colour) continue;
        key(out, depth + 1, name, first);
        appendFloats(out, **colour);
    }
    if (material.opacity) {
        key(out, depth + 1, "opacity", first);
        appendFloat(out, *material.opacity);
    }
    if (material.shininess) {
        key(out, depth + 1, "shininess", first);
        appendFloat(out, *material.shininess);
    }
    // Always present, empty when there is no texture: velk's reader logs an error for a material
    // without the key.
    key(out, depth + 1, "textures", first);
    // Each texture is written as one object on a single line, with its keys in a fixed order.
    writeArray(out, depth + 1, material.textures, [&out](const Texture& texture, int) {
        out.append("{\"id\": ");
        appendString(out, texture.id);
        out.append(", \"filename\": ");
        appendString(out, texture.fileName);
        out.append(", \"type\": ");
        appendString(out, texture.type);
        out.push_back('}');
    });
    closeObject(out, depth);
}

// With `always` false, a component equal to the identity (zero translation, quaternion (0, 0, 0,
// 1), unit scale) is left out; the comparison is exact, and -0.0 equals 0.0.
void writeTransform(std::string& out, int depth, bool& first, const Vec3& translation, const Quat& rotation,
                    const Vec3& scale, bool always) {
    if (always || translation != Vec3{0.0f, 0.0f, 0.0f}) {
        key(out, depth, "translation", first);
        appendFloats(out, translation);
    }
    if (always || rotation != Quat{0.0f, 0.0f, 0.0f, 1.0f}) {
        key(out, depth, "rotation", first);
        appendFloats(out, rotation);
    }
    if (always || scale != Vec3{1.0f, 1.0f, 1.0f}) {
        key(out, depth, "scale", first);
        appendFloats(out, scale);
    }
}

// Members come in the order id, transform, parts, children; "parts" and "children" are left out
// when empty.
void writeNode(std::string& out, const Node& node, int depth) {
    out.push_back('{');
    bool first = true;
    key(out, depth + 1, "id", first);
    appendString(out, node.id);
    writeTransform(out, depth + 1, first, node.translation, node.rotation, node.scale, false);
    if (!node.parts.empty()) {
        key(out, depth + 1, "parts", first);
        writeArray(out, depth + 1, node.parts, [&out](const NodePart& part, int at) {
            out.push_back('{');
            bool partFirst = true;
            key(out, at + 1, "meshpartid", partFirst);
            appendString(out, part.meshPartId);
            key(out, at + 1, "materialid", partFirst);
            appendString(out, part.materialId);
            // A skinned part always gets "bones", even when the list is empty; a part that is not
            // skinned has no such key.
            if (part.skinned) {
                key(out, at + 1, "bones", partFirst);
                // Bone transforms are written in full, each component present even when it is the
                // identity.
                writeArray(out, at + 1, part.bones, [&out](const Bone& bone, int) {
                    out.append("{\"node\": ");
                    appendString(out, bone.node);
                    out.append(", \"translation\": ");
                    appendFloats(out, bone.translation);
                    out.append(", \"rotation\": ");
                    appendFloats(out, bone.rotation);
                    out.append(", \"scale\": ");
                    appendFloats(out, bone.scale);
                    out.push_back('}');
                });
            }
            closeObject(out, at);
        });
    }
    if (!node.children.empty()) {
        key(out, depth + 1, "children", first);
        // The recursion goes as deep as the node hierarchy; each level of nesting adds two to the
        // depth, one for the array and one for the object.
        writeArray(out, depth + 1, node.children,
                   [&out](const Node& child, int at) { writeNode(out, child, at); });
    }
    closeObject(out, depth);
}

void writeAnimation(std::string& out, const Animation& animation, int depth) {
    out.push_back('{');
    bool first = true;
    key(out, depth + 1, "id", first);
    appendString(out, animation.id);
    key(out, depth + 1, "bones", first);
    // The file format names node tracks "bones" and their node "boneId", so the node-track records
    // are written under those keys.
    writeArray(out, depth + 1, animation.nodeAnimations, [&out](const NodeAnimation& track, int at) {
        out.push_back('{');
        bool trackFirst = true;
        key(out, at + 1, "boneId", trackFirst);
        appendString(out, track.nodeId);
        key(out, at + 1, "keyframes", trackFirst);
        // A keyframe lists only the components animated at its time; the keytime goes through
        // `appendDouble`, so milliseconds keep double precision.
        writeArray(out, at + 1, track.keyframes, [&out](const Keyframe& keyframe, int) {
            out.append("{\"keytime\": ");
            appendDouble(out, keyframe.keytime);
            if (keyframe.translation) {
                out.append(", \"translation\": ");
                appendFloats(out, *keyframe.translation);
            }
            if (keyframe.rotation) {
                out.append(", \"rotation\": ");
                appendFloats(out, *keyframe.rotation);
            }
            if (keyframe.scale) {
                out.append(", \"scale\": ");
                appendFloats(out, *keyframe.scale);
            }
            out.push_back('}');
        });
        closeObject(out, at);
    });
    closeObject(out, depth);
}

// A top-level member holding a list of objects.
template <class T, class Write>
void writeList(std::string& out, std::string_view name, const std::vector<T>& items, bool& first,
               Write write) {
    // The key is written even for an empty list, so the four lists always appear, as "[]" when
    // empty.
    key(out, 1, name, first);
    writeArray(out, 1, items, [&out, &write](const T& item, int at) { write(out, item, at); });
}

// A number with no JSON form: the line it would stand on (counted in the text written so far).
[[noreturn]] void refuse(const std::string& out, double value) {
    // The count of newlines written so far, plus one, is the line the refused number would have
    // stood on.
    const auto line = static_cast<unsigned long long>(std::count(out.begin(), out.end(), '\n')) + 1;
    char text[128];
    std::snprintf(text, sizeof text, "a number that is not finite (%g) has no form in a .g3dj file (line %llu)",
                  value, line);
    throw WriteError(text);
}

} // namespace

void appendFloat(std::string& out, float value) {
    if (!std::isfinite(value)) refuse(out, value);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendNumberText(out, buffer, result.ptr);
}

// Used for key times: 1000.0 becomes "1000", then "1000.0".
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) refuse(out, value);
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendNumberText(out, buffer, result.ptr);
}

std::string write(const Model& model) {
    std::string out;
    std::size_t floats = 0;
    for (const Mesh& mesh : model.meshes) floats += mesh.vertices.size();
    // A rough size (about 12 characters per vertex float plus room for the rest) to avoid
    // regrowth; the string still grows past it when needed.
    out.reserve(4096 + floats * 12);
    out.push_back('{');
    bool first = true;
    key(out, 1, "version", first);
    // The version is fixed; the top-level members always come in this order: version, id, meshes,
    // materials, nodes, animations.
    out.append("[0, 1]");
    key(out, 1, "id", first);
    appendString(out, model.id);
    writeList(out, "meshes", model.meshes, first, writeMesh);
    writeList(out, "materials", model.materials, first, writeMaterial);
    writeList(out, "nodes", model.nodes, first, writeNode);
    writeList(out, "animations", model.animations, first, writeAnimation);
    // The closing brace goes on its own line and the text ends with a newline.
    out.append("\n}\n");
    return out;
}

} // namespace velk::convert::g3dj
