/*
 * Describes vertex layouts. Each attribute has a component type and byte size, and
 * `VertexAttributes` lays a list of them out back to back: it gives each attribute its offset,
 * sums the vertex size and ORs the usages into a mask. After the offsets are set, the finished
 * list is interned in one process-wide table, so equal layouts share a signature number starting
 * at 1. Lookups by usage scan the list in order.
 */
#include "velk/gfx/vertex_attributes.h"

#include "velk/error.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace velk::gfx::buffers {

namespace {

// Seeded with the attribute count, then folded field by field with a multiply-xor. The type is
// shifted up one bit so the normalized flag fills the low bit. Offsets are not folded in, and
// lists with equal hashes are told apart by the full comparison in `signatureOf`.
std::size_t hashOf(const std::vector<VertexAttribute>& attributes) noexcept {
    std::size_t h = attributes.size();
    auto fold = [&h](std::size_t value) { h = h * 1000003u ^ value; };
    for (const VertexAttribute& a : attributes) {
        fold(static_cast<std::size_t>(static_cast<uint32_t>(a.usage)));
        fold(static_cast<std::size_t>(static_cast<uint32_t>(a.numComponents)));
        fold(static_cast<std::size_t>(static_cast<uint32_t>(a.type)) << 1 | (a.normalized ? 1u : 0u));
        fold(static_cast<std::size_t>(static_cast<uint32_t>(a.unit)));
        fold(std::hash<std::string>{}(a.alias));
    }
    return h;
}

/// The number of the layout made of `attributes` (their offsets assigned): the number given to the
/// first equal list seen in this process, or the next one. Layouts are made when meshes are, never
/// per frame, so one lock and one hash per layout is no cost; the table keeps one copy per distinct
/// layout, which is what a process draws, not how many meshes it makes.
uint32_t signatureOf(const std::vector<VertexAttribute>& attributes) {
    // A signature is one above its list's index in `layouts`, so 0 is never issued. The multimap
    // keeps every signature whose list shares a hash.
    struct Table {
        std::mutex mutex;
        std::unordered_multimap<std::size_t, uint32_t> byHash;
        std::vector<std::vector<VertexAttribute>> layouts; // signature - 1 -> attributes
    };
    static Table table;
    const std::size_t hash = hashOf(attributes);
    const std::lock_guard lock(table.mutex);
    const auto [first, last] = table.byHash.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (table.layouts[it->second - 1] == attributes) return it->second;
    table.layouts.push_back(attributes);
    check(table.layouts.size() < UINT32_MAX, "too many distinct vertex layouts");
    const auto signature = static_cast<uint32_t>(table.layouts.size());
    table.byHash.emplace(hash, signature);
    return signature;
}

} // namespace

// `usageIndex` is the position of the lowest set bit of `usage`: 3 for usage 8, and 32 for usage
// 0.
VertexAttribute::VertexAttribute(int32_t usage, int32_t numComponents, int32_t type, bool normalized,
                                 std::string alias, int32_t unit)
    : usage(usage), numComponents(numComponents), normalized(normalized), type(type), alias(std::move(alias)),
      unit(unit), usageIndex(std::countr_zero(static_cast<uint32_t>(usage))) {}

// Packed color is four unsigned bytes read as normalized values, 4 bytes for `colorPacked`. Every
// other usage is unnormalized floats, so `colorUnpacked` takes 16 bytes.
VertexAttribute::VertexAttribute(int32_t usage, int32_t numComponents, std::string alias, int32_t unit)
    : VertexAttribute(usage, numComponents, usage == Usage::ColorPacked ? GL_UNSIGNED_BYTE : GL_FLOAT,
                      usage == Usage::ColorPacked, std::move(alias), unit) {}

VertexAttribute VertexAttribute::position() { return {Usage::Position, 3, "a_position", 0}; }
VertexAttribute VertexAttribute::normal() { return {Usage::Normal, 3, "a_normal", 0}; }
VertexAttribute VertexAttribute::colorPacked() { return {Usage::ColorPacked, 4, "a_color", 0}; }
VertexAttribute VertexAttribute::colorUnpacked() { return {Usage::ColorUnpacked, 4, "a_color", 0}; }
VertexAttribute VertexAttribute::tangent() { return {Usage::Tangent, 3, "a_tangent", 0}; }
VertexAttribute VertexAttribute::binormal() { return {Usage::Binormal, 3, "a_binormal", 0}; }

VertexAttribute VertexAttribute::boneWeight(int32_t unit) {
    return {Usage::BoneWeight, 2, "a_boneWeight" + std::to_string(unit), unit};
}

VertexAttribute VertexAttribute::texCoords(int32_t unit) {
    return {Usage::TexCoords, 2, "a_texCoord" + std::to_string(unit), unit};
}

int32_t VertexAttribute::getSizeInBytes() const {
    int64_t componentSize;
    switch (type) {
        case GL_FLOAT: componentSize = 4; break;
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: componentSize = 1; break;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: componentSize = 2; break;
        default: throw Exception("Type not supported");
    }
    // The product is taken in 64 bits so a huge component count cannot overflow, and a negative
    // count fails the check.
    const int64_t bytes = componentSize * numComponents;
    check(bytes >= 0 && bytes <= INT32_MAX, "attribute size out of range");
    return static_cast<int32_t>(bytes);
}

VertexAttributes::VertexAttributes(std::initializer_list<VertexAttribute> attributes)
    : VertexAttributes(std::vector<VertexAttribute>(attributes)) {}

VertexAttributes::VertexAttributes(std::vector<VertexAttribute> attributes)
    : attributes_(std::move(attributes)) {
    check(!attributes_.empty(), "attributes must be > 0");
    // Offsets run back to back with no padding. Position (12 bytes), packed color (4) and texture
    // coordinates (8) get offsets 0, 12 and 16 and a vertex size of 24. The signature is taken
    // last, once every offset is set.
    int64_t running = 0;
    for (VertexAttribute& attribute : attributes_) {
        attribute.offset = static_cast<int32_t>(running);
        running += attribute.getSizeInBytes();
        check(running <= INT32_MAX, "vertex size out of range");
        mask_ |= static_cast<uint32_t>(attribute.usage);
    }
    vertexSize_ = static_cast<int32_t>(running);
    signature_ = signatureOf(attributes_);
}

int32_t VertexAttributes::getOffsetOr(int32_t usage, int32_t defaultIfNotFound) const noexcept {
    const VertexAttribute* attribute = findByUsage(usage);
    // The byte offset is divided by four, so a normal after a position comes back as 3. An offset
    // that is not a multiple of four is rounded down.
    return attribute != nullptr ? attribute->offset / 4 : defaultIfNotFound;
}

const VertexAttribute* VertexAttributes::findByUsage(int32_t usage) const noexcept {
    // The first attribute with that usage wins, so with two texture-coordinate units only the
    // first is found.
    for (const VertexAttribute& attribute : attributes_)
        if (attribute.usage == usage) return &attribute;
    return nullptr;
}

const VertexAttribute& VertexAttributes::get(int32_t index) const { return velk::at(attributes_, index); }

} // namespace velk::gfx::buffers
