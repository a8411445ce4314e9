// Materials and their attributes (module velk.gfx.material).
//
// Every attribute type is one bit of a 64-bit mask. The bit of a type belongs to its alias in a
// per-thread registry, in the order of registration. Every thread's registry starts with the same
// eleven aliases, so the types of the built-in kinds are the same constants on every thread; the
// registry is created lazily on first use, so nothing depends on the order of static initialisation.
//
// Use:
//
//     auto red = std::make_shared<Material>("red");
//     red->set(ColorAttribute::createDiffuse(color::Color(0xFF0000FFu)));
//     const bool isLit = (red->mask() & ColorAttribute::Diffuse) != 0;
#pragma once

#include "velk/color.h"
#include "velk/gfx/texture.h"

#include <GL/glcorearb.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::gfx::material {

/// The aliases every thread's registry starts with; the alias at index i owns the type bit 1 << i.
inline constexpr std::array<std::string_view, 11> startupAliases{
    "diffuseTexture", "cullface",        "depthStencil",      "diffuseColor", "specularColor", "ambientColor",
    "emissiveColor",  "reflectionColor", "ambientLightColor", "fogColor",     "blended"};

namespace detail {
constexpr std::uint64_t startupType(std::string_view alias) {
    for (std::size_t i = 0; i < startupAliases.size(); ++i)
        if (startupAliases[i] == alias) return std::uint64_t{1} << i;
    return 0;
}
} // namespace detail

/// Base of the attribute kinds: a type (one bit) and the index of that bit.
class Attribute {
public:
    virtual ~Attribute() = default;

    /// Answers true for any other attribute.
    virtual bool equals(const Attribute& other) const;

    /// 1 << i for the first registry index i holding `alias` (exact, case-sensitive); 0 when the
    /// alias is not registered.
    static std::uint64_t getAttributeType(std::string_view alias);
    /// The type of `alias`, registering it with the next free bit when it is new. A registry holds
    /// at most 64 aliases; registering a 65th fails an assertion.
    static std::uint64_t registerAlias(std::string_view alias);
    /// The alias owning the lowest set bit of `type`; none when `type` is 0 or the bit has no alias.
    static std::optional<std::string> getAttributeAlias(std::uint64_t type);
    /// Number of aliases in this thread's registry.
    static std::size_t registeredCount();

    std::uint64_t type() const noexcept { return type_; }
    /// Index of the type's bit; 64 for a type of 0.
    std::int32_t typeBit() const noexcept { return typeBit_; }

protected:
    explicit Attribute(std::uint64_t type);
    Attribute(const Attribute&) = default;
    Attribute& operator=(const Attribute&) = default;

private:
    std::uint64_t type_;
    std::int32_t typeBit_;
};

/// A texture, held through a descriptor.
class TextureAttribute final : public Attribute {
public:
    static constexpr std::uint64_t Diffuse = detail::startupType("diffuseTexture");
    static constexpr std::uint64_t Mask = Diffuse;

    /// An empty descriptor.
    explicit TextureAttribute(std::uint64_t type);
    TextureAttribute(std::uint64_t type, std::shared_ptr<texture::Texture2D> texture);

    static std::shared_ptr<TextureAttribute> createDiffuse(std::shared_ptr<texture::Texture2D> texture);

    texture::TextureDescriptor<texture::Texture2D> descriptor;
    float offsetU = 0.0f;
    float offsetV = 0.0f;
    float scaleU = 1.0f;
    float scaleV = 1.0f;
    std::int32_t uvIndex = 0;
};

/// An integer setting such as the cull face.
class IntAttribute final : public Attribute {
public:
    static constexpr std::uint64_t CullFace = detail::startupType("cullface");

    IntAttribute(std::uint64_t type, std::int32_t value);

    static std::shared_ptr<IntAttribute> createCullFace(std::int32_t value);

    std::int32_t value;
};

/// A depth-test setting; only its type is used.
class DepthTestAttribute final : public Attribute {
public:
    static constexpr std::uint64_t Type = detail::startupType("depthStencil");

    explicit DepthTestAttribute(std::uint64_t type);

    std::int32_t depthFunc = 0;
    float depthRangeNear = std::numeric_limits<float>::quiet_NaN();
    float depthRangeFar = std::numeric_limits<float>::quiet_NaN();
    bool depthMask = false;
};

/// A colour.
class ColorAttribute final : public Attribute {
public:
    static constexpr std::uint64_t Diffuse = detail::startupType("diffuseColor");
    static constexpr std::uint64_t Specular = detail::startupType("specularColor");
    static constexpr std::uint64_t Ambient = detail::startupType("ambientColor");
    static constexpr std::uint64_t Emissive = detail::startupType("emissiveColor");
    static constexpr std::uint64_t Reflection = detail::startupType("reflectionColor");
    static constexpr std::uint64_t AmbientLight = detail::startupType("ambientLightColor");
    static constexpr std::uint64_t Fog = detail::startupType("fogColor");
    static constexpr std::uint64_t Mask =
        Diffuse | Specular | Ambient | Emissive | Reflection | AmbientLight | Fog;

    ColorAttribute(std::uint64_t type, color::Color color);

    static std::shared_ptr<ColorAttribute> createAmbient(color::Color color);
    static std::shared_ptr<ColorAttribute> createDiffuse(color::Color color);
    static std::shared_ptr<ColorAttribute> createSpecular(color::Color color);
    static std::shared_ptr<ColorAttribute> createReflection(color::Color color);

    color::Color color;
};

/// Blending of a see-through surface over what is behind it: the colour is drawn with `opacity` as
/// its alpha and mixed by the source and destination factors (by default alpha, one minus alpha).
class BlendingAttribute final : public Attribute {
public:
    static constexpr std::uint64_t Type = detail::startupType("blended");

    /// Blended with `opacity` (0 see-through to 1 opaque) and the usual alpha factors.
    explicit BlendingAttribute(float opacity, std::int32_t sourceFunction = GL_SRC_ALPHA,
                               std::int32_t destFunction = GL_ONE_MINUS_SRC_ALPHA);

    bool blended = true;
    std::int32_t sourceFunction;
    std::int32_t destFunction;
    float opacity;
};

/// A set of attributes, at most one per type, with the mask of the types present.
class Attributes {
public:
    Attributes() = default;
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    virtual ~Attributes() = default;

    /// Adds the bits of `mask` to the mask.
    void enable(std::uint64_t mask) noexcept { mask_ |= mask; }
    /// Clears the bits of `mask` and removes the attributes of those types.
    void disable(std::uint64_t mask);
    /// Marks the set sorted; the order of the attributes does not change.
    void sort() noexcept { sorted_ = true; }
    /// Replaces the attribute of the same type, or appends it and enables its type.
    void set(std::shared_ptr<Attribute> attribute);
    /// True when `type` is not 0 and every bit of it is in the mask.
    bool has(std::uint64_t type) const noexcept { return type != 0 && (mask_ & type) == type; }
    /// Index of the attribute whose type equals `type`; -1 when `has(type)` is false or none does.
    std::int32_t indexOf(std::uint64_t type) const noexcept;
    std::uint64_t mask() const noexcept { return mask_; }
    bool sorted() const noexcept { return sorted_; }
    const std::vector<std::shared_ptr<Attribute>>& attributes() const noexcept { return attributes_; }

    /// The attribute of `type` when it is present and of kind `T`, else null. The set keeps owning it.
    template <class T>
    T* get(std::uint64_t type) const {
        const std::int32_t index = indexOf(type);
        if (index < 0) return nullptr;
        return dynamic_cast<T*>(attributes_[static_cast<std::size_t>(index)].get());
    }

private:
    std::uint64_t mask_ = 0;
    std::vector<std::shared_ptr<Attribute>> attributes_;
    bool sorted_ = true;
};

/// An attribute set with an id.
class Material : public Attributes {
public:
    /// Named "mtl_N", N counting the materials made without an id on this thread (from 1).
    Material();
    explicit Material(std::string id);

    std::string id;
};

/// The render environment of a renderable: a material.
class Environment final : public Material {
public:
    Environment() = default;
};

} // namespace velk::gfx::material
