/*
 * Implements the per-thread registry that gives each attribute alias one bit of a 64-bit type, the
 * constructors and factories of the attribute kinds, and the attribute set that keeps its mask and
 * its attribute list in step. An alias's bit is its index in the registry: lookups search it,
 * registration appends to it. `set` and `disable` change the mask and the list together, and
 * `indexOf` and `get` rely on both agreeing.
 */
#include "velk/gfx/material.h"

#include "velk/error.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace velk::gfx::material {

namespace {

// A type is one bit of a 64-bit mask, so index 63 (bit 1 << 63) is the last one an alias can own.
constexpr std::size_t maxAliases = 64;

// This thread's alias registry, made on first use with the start-up aliases.
std::vector<std::string>& registry() {
    // Built once per thread on that thread's first call, by copying the eleven start-up aliases in
    // order, so indices 0 to 10 match the constants from `detail::startupType` on every thread.
    thread_local std::vector<std::string> aliases = [] {
        std::vector<std::string> list;
        list.reserve(startupAliases.size());
        for (std::string_view alias : startupAliases) list.emplace_back(alias);
        return list;
    }();
    return aliases;
}

// Materials made without an id on this thread.
thread_local std::int32_t materialCounter = 0;

} // namespace

// ---------------------------------------------------------------------------------------------
// Attribute

Attribute::Attribute(std::uint64_t type)
    : type_(type), typeBit_(static_cast<std::int32_t>(std::countr_zero(type))) {}

bool Attribute::equals(const Attribute& /*other*/) const { return true; }

std::uint64_t Attribute::getAttributeType(std::string_view alias) {
    const auto& aliases = registry();
    const auto found = std::find(aliases.begin(), aliases.end(), alias);
    if (found == aliases.end()) return 0;
    // The distance from the start is the alias's index: "diffuseColor" sits at index 3 and gets 1
    // << 3 = 8.
    return std::uint64_t{1} << (found - aliases.begin());
}

std::uint64_t Attribute::registerAlias(std::string_view alias) {
    // An alias that is already registered returns its existing bit, so registering it again adds
    // no entry and uses no bit.
    if (const std::uint64_t type = getAttributeType(alias); type != 0) return type;
    auto& aliases = registry();
    check(aliases.size() < maxAliases, "too many attribute types");
    aliases.emplace_back(alias);
    // The new alias sits at index size - 1; on a thread that has registered only the start-up
    // aliases, the first new one lands at index 11 and gets 2048.
    return std::uint64_t{1} << (aliases.size() - 1);
}

std::optional<std::string> Attribute::getAttributeAlias(std::uint64_t type) {
    if (type == 0) return std::nullopt;
    // Only the lowest set bit counts: a type of 12 (binary 1100) gives index 2, "depthStencil".
    const auto index = static_cast<std::size_t>(std::countr_zero(type));
    const auto& aliases = registry();
    if (index >= aliases.size()) return std::nullopt;
    return aliases[index];
}

std::size_t Attribute::registeredCount() { return registry().size(); }

// ---------------------------------------------------------------------------------------------
// Kinds

TextureAttribute::TextureAttribute(std::uint64_t type) : Attribute(type) {}

TextureAttribute::TextureAttribute(std::uint64_t type, std::shared_ptr<texture::Texture2D> texture)
    : Attribute(type) {
    descriptor.texture = std::move(texture);
}

std::shared_ptr<TextureAttribute>
TextureAttribute::createDiffuse(std::shared_ptr<texture::Texture2D> texture) {
    return std::make_shared<TextureAttribute>(Diffuse, std::move(texture));
}

IntAttribute::IntAttribute(std::uint64_t type, std::int32_t value_) : Attribute(type), value(value_) {}

std::shared_ptr<IntAttribute> IntAttribute::createCullFace(std::int32_t value) {
    return std::make_shared<IntAttribute>(CullFace, value);
}

DepthTestAttribute::DepthTestAttribute(std::uint64_t type) : Attribute(type) {}

ColorAttribute::ColorAttribute(std::uint64_t type, color::Color color_) : Attribute(type), color(color_) {}

BlendingAttribute::BlendingAttribute(float opacity_, std::int32_t sourceFunction_, std::int32_t destFunction_)
    : Attribute(Type), sourceFunction(sourceFunction_), destFunction(destFunction_), opacity(opacity_) {}

std::shared_ptr<ColorAttribute> ColorAttribute::createAmbient(color::Color color) {
    return std::make_shared<ColorAttribute>(Ambient, color);
}
std::shared_ptr<ColorAttribute> ColorAttribute::createDiffuse(color::Color color) {
    return std::make_shared<ColorAttribute>(Diffuse, color);
}
std::shared_ptr<ColorAttribute> ColorAttribute::createSpecular(color::Color color) {
    return std::make_shared<ColorAttribute>(Specular, color);
}
std::shared_ptr<ColorAttribute> ColorAttribute::createReflection(color::Color color) {
    return std::make_shared<ColorAttribute>(Reflection, color);
}

// ---------------------------------------------------------------------------------------------
// Attributes

void Attributes::disable(std::uint64_t mask) {
    mask_ &= ~mask;
    // Removes every attribute whose type shares any bit with `mask`, not only those whose type
    // equals it.
    std::erase_if(attributes_, [mask](const std::shared_ptr<Attribute>& attribute) {
        return (attribute->type() & mask) != 0;
    });
}

void Attributes::set(std::shared_ptr<Attribute> attribute) {
    check(attribute != nullptr, "object shouldn't be null");
    // A type not yet in the mask gives -1, so it is enabled and appended; a known type is replaced
    // at its current position.
    const std::int32_t index = indexOf(attribute->type());
    if (index < 0) {
        enable(attribute->type());
        attributes_.push_back(std::move(attribute));
        sorted_ = false;
    } else {
        attributes_[static_cast<std::size_t>(index)] = std::move(attribute);
    }
    sort();
}

std::int32_t Attributes::indexOf(std::uint64_t type) const noexcept {
    // Type 0 and types not wholly in the mask are refused before the scan, and the scan needs
    // exact equality, so a type of several bits matches only an attribute of that same type.
    if (!has(type)) return -1;
    for (std::size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i]->type() == type) return static_cast<std::int32_t>(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Material

Material::Material() : id("mtl_" + std::to_string(++materialCounter)) {}

// Takes the caller's id and leaves the thread's counter alone, so later unnamed materials continue
// the numbering.
Material::Material(std::string id_) : id(std::move(id_)) {}

} // namespace velk::gfx::material
