// Vertex layouts (module velk.gfx.buffers): one attribute of an interleaved vertex and the ordered list
// of attributes that forms a layout. A layout assigns packed byte offsets once, when it is made, and
// never changes afterwards; meshes and vertex buffers share it. Each layout carries a `signature`:
// one number for everything it says, so that code choosing by layout (the renderable batch's shader
// choice) compares two numbers, not two lists, and treats equal layouts held apart as one.
//
//     using namespace velk::gfx::buffers;
//     VertexAttributes layout{VertexAttribute::position(), VertexAttribute::texCoords(0)};
//     layout.vertexSize();  // 20 bytes
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velk::gfx::buffers {

/// Usage bits: the kind of data an attribute carries. Each attribute carries exactly one of them.
struct Usage final {
    Usage() = delete;
    static constexpr int32_t Position = 1;
    static constexpr int32_t ColorUnpacked = 2; ///< colour as four floats
    static constexpr int32_t ColorPacked = 4;   ///< colour as four unsigned bytes, normalised by GL
    static constexpr int32_t Normal = 8;
    static constexpr int32_t TexCoords = 16;  ///< one set per unit
    static constexpr int32_t BoneWeight = 64; ///< bone index and weight pair, one per unit
    static constexpr int32_t Tangent = 128;
    static constexpr int32_t Binormal = 256;
};

/// One attribute of an interleaved vertex.
class VertexAttribute {
public:
    VertexAttribute(int32_t usage, int32_t numComponents, int32_t type, bool normalized, std::string alias,
                    int32_t unit);
    /// Packed colour (usage exactly 4) gets GL_UNSIGNED_BYTE, normalised; every other usage GL_FLOAT.
    VertexAttribute(int32_t usage, int32_t numComponents, std::string alias, int32_t unit);

    static VertexAttribute position();
    static VertexAttribute normal();
    static VertexAttribute colorPacked();
    static VertexAttribute colorUnpacked();
    static VertexAttribute tangent();
    static VertexAttribute binormal();
    static VertexAttribute boneWeight(int32_t unit);
    static VertexAttribute texCoords(int32_t unit);

    /// (usageIndex << 8) + (unit & 0xFF): identifies the attribute within a layout.
    int32_t getKey() const noexcept { return (usageIndex << 8) + (unit & 0xFF); }
    /// numComponents times the size of `type`; raises "Type not supported" for any type other than
    /// GL_FLOAT, GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT and GL_UNSIGNED_SHORT.
    int32_t getSizeInBytes() const;

    bool operator==(const VertexAttribute&) const = default;

    int32_t usage;
    int32_t numComponents;
    bool normalized;
    int32_t type;
    int32_t offset = 0; ///< byte offset inside the vertex, assigned by the layout that holds it
    std::string alias;  ///< name of the GLSL vertex input
    int32_t unit;       ///< texture-coordinate set or bone-weight slot, 0 otherwise
    int32_t usageIndex; ///< index of the lowest set bit of usage, 32 for usage 0
};

/// An ordered vertex layout. Holds its own copies of the attributes, with their offsets assigned
/// (packed, no gaps); never changes after construction.
class VertexAttributes {
public:
    /// An empty list fails the assertion "attributes must be > 0"; an attribute of an unsupported
    /// type raises "Type not supported".
    VertexAttributes(std::initializer_list<VertexAttribute> attributes);
    explicit VertexAttributes(std::vector<VertexAttribute> attributes);

    /// Offset, counted in floats, of the first attribute whose usage equals `usage`; the default when
    /// there is none.
    int32_t getOffsetOr(int32_t usage, int32_t defaultIfNotFound) const noexcept;
    int32_t getOffset(int32_t usage) const noexcept { return getOffsetOr(usage, 0); }
    /// First attribute whose usage equals `usage`, or null.
    const VertexAttribute* findByUsage(int32_t usage) const noexcept;
    int32_t size() const noexcept { return static_cast<int32_t>(attributes_.size()); }
    /// Range-checked.
    const VertexAttribute& get(int32_t index) const;
    /// Bytes per vertex.
    int32_t vertexSize() const noexcept { return vertexSize_; }
    /// OR of the usage bits (each taken as an unsigned 32-bit value, so the high word stays 0).
    uint64_t getMask() const noexcept { return mask_; }
    /// The usage mask in the low word, the number of attributes in the high word.
    uint64_t getMaskWithSizePacked() const noexcept {
        return mask_ | (static_cast<uint64_t>(attributes_.size()) << 32);
    }

    std::vector<VertexAttribute>::const_iterator begin() const noexcept { return attributes_.begin(); }
    std::vector<VertexAttribute>::const_iterator end() const noexcept { return attributes_.end(); }

    /// What this layout says, as one number: equal for layouts with equal attributes in the same
    /// order, different otherwise, for the whole process (across threads). Never 0. Layouts are
    /// numbered as they first appear; the numbering keeps one copy of each distinct layout.
    uint32_t signature() const noexcept { return signature_; }

    bool operator==(const VertexAttributes&) const = default;

private:
    std::vector<VertexAttribute> attributes_;
    int32_t vertexSize_ = 0;
    uint64_t mask_ = 0;
    uint32_t signature_ = 0;
};

} // namespace velk::gfx::buffers
