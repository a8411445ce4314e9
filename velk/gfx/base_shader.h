// Shader roles (module velk.gfx.shader): how the renderable batch and the shader providers talk to
// shaders, and `BaseShader`, the abstract shader that keeps a registry of uniform aliases, resolves
// them in its program, maps vertex attributes to program locations and binds meshes and draws parts.
//
// Rules:
// - `IShader`: `init` once right after creation, then any number of drawing brackets
//   `begin` → `render`… → `end`; only one shader is between `begin` and `end` at a time. `render`
//   draws a run of draw items in one call.
// - A `ShaderKey` is everything a shader's choice may depend on: the vertex layout (by what it says,
//   not which object holds it), the material's and the environment's attribute masks and the number
//   of bone matrices. Providers answer per key, so the batch asks once per distinct key, not per item
//   or per mesh.
// - Uniform ids are dense indices into the registry, in order of first registration. An alias the
//   program lacks resolves to location -1 without error; `has` is then false and `set` does nothing.
// - A validator decides at `init` whether a uniform applies at all; a setter sets it, once per
//   drawing bracket (global: on the bracket's first renderable) or once per renderable (local).
// - Every item drawn has a mesh (the renderable list refuses one without).
//
// A derived shader registers its uniforms in its constructor (`worldId = registerUniform("u_worldTrans")`)
// and hands its program over in `init` (`BaseShader::init(program, nullptr)`); the batch then calls
// `begin(camera, context)`, `render(items, list.boneStore())` and `end()` for each run of items.
//
// Use:
//
//     IShader& shader = provider->getShader(ShaderKey::of(item)); // the shader the batch would use
#pragma once

#include "velk/gfx/material.h"
#include "velk/gfx/renderable.h"
#include "velk/gfx/shader.h"
#include "velk/platform/gl.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::gfx::camera {
class Camera;
}
namespace velk::gfx::rendering {
class RenderContext;
}

namespace velk::gfx::shader {

/// What the choice of a shader for a draw item depends on.
struct ShaderKey {
    /// The item's vertex layout (its mesh's), for a provider to read; keys compare it by what it
    /// says (its signature), so equal layouts held by different meshes make equal keys.
    const buffers::VertexAttributes* layout = nullptr;
    std::uint64_t materialMask = 0;
    std::uint64_t environmentMask = 0;
    /// Bone matrices per item; 0 for rigid geometry.
    std::uint32_t bones = 0;

    /// The key of `item`.
    static ShaderKey of(const renderable::DrawItem& item) noexcept {
        return {&item.mesh->vertexAttributes(), item.material != nullptr ? item.material->mask() : 0,
                item.environment != nullptr ? item.environment->mask() : 0, item.boneCount};
    }
    /// The key of a caller's renderable (its mesh must be set).
    static ShaderKey of(const renderable::Renderable& renderable);
    bool operator==(const ShaderKey& other) const noexcept {
        return materialMask == other.materialMask && environmentMask == other.environmentMask &&
               bones == other.bones &&
               (layout == other.layout || (layout != nullptr && other.layout != nullptr &&
                                           layout->signature() == other.layout->signature()));
    }
};

/// The role a shader plays for the renderable batch and the shader providers.
class IShader {
public:
    virtual ~IShader() = default;

    /// Prepares the shader after creation; called once.
    virtual void init() = 0;
    /// Orders this shader against `other` (null allowed).
    virtual std::int32_t compareTo(const IShader* other) const = 0;
    /// Whether this shader can draw the items of `key`.
    virtual bool canRender(const ShaderKey& key) const = 0;
    /// Starts drawing for `camera` with render state kept in `context`.
    virtual void begin(const camera::Camera& camera, rendering::RenderContext& context) = 0;
    /// Draws `items` in order; each item's bones are `boneStore[firstBone, firstBone + boneCount)`.
    virtual void render(std::span<const renderable::DrawItem> items,
                        std::span<const math::Mat4> boneStore) = 0;
    /// Finishes drawing with this shader.
    virtual void end() = 0;

protected:
    IShader() = default;
    IShader(const IShader&) = default;
    IShader& operator=(const IShader&) = default;
};

class BaseShader;

/// Sets one uniform of a shader.
class ISetter {
public:
    virtual ~ISetter() = default;
    /// True: set once per drawing bracket; false: once per renderable.
    virtual bool isGlobal(BaseShader& shader, std::int32_t uniformId) = 0;
    /// Sets the uniform for `item`; `combinedAttributes` is its material (null when it has none).
    virtual void set(BaseShader& shader, std::int32_t uniformId, const renderable::DrawItem& item,
                     const material::Attributes* combinedAttributes) = 0;

protected:
    ISetter() = default;
    ISetter(const ISetter&) = default;
    ISetter& operator=(const ISetter&) = default;
};

/// Decides whether a uniform applies to the items of a key (null when there is none).
class IValidator {
public:
    virtual ~IValidator() = default;
    virtual bool validate(BaseShader& shader, std::int32_t uniformId, const ShaderKey* key) = 0;

protected:
    IValidator() = default;
    IValidator(const IValidator&) = default;
    IValidator& operator=(const IValidator&) = default;
};

/// A setter that runs once per drawing bracket.
class GlobalSetter : public ISetter {
public:
    bool isGlobal(BaseShader&, std::int32_t) final { return true; }
};

/// A setter that runs for every renderable.
class LocalSetter : public ISetter {
public:
    bool isGlobal(BaseShader&, std::int32_t) final { return false; }
};

/// A validator that requires attribute types of the renderable's material and environment.
class Uniform : public IValidator {
public:
    Uniform(std::string alias, std::uint64_t materialFlags = 0, std::uint64_t environmentFlags = 0,
            std::uint64_t overallFlags = 0);

    /// True when the material has every type of `materialFlags`, the environment every type of
    /// `environmentFlags`, and both together every type of `overallFlags`. A missing key counts as
    /// empty masks; a mask of 0 is always satisfied.
    bool validate(BaseShader& shader, std::int32_t uniformId, const ShaderKey* key) override;

    std::string alias;
    std::uint64_t materialFlags;
    std::uint64_t environmentFlags;
    std::uint64_t overallFlags;
};

/// The abstract shader: uniform registry, attribute locations, mesh binding and part drawing.
class BaseShader : public IShader {
public:
    BaseShader(const BaseShader&) = delete;
    BaseShader& operator=(const BaseShader&) = delete;

    /// Registers `alias` (or replaces the validator and setter of an alias registered before) and
    /// answers its id.
    virtual std::int32_t registerUniform(std::string_view alias,
                                         std::shared_ptr<IValidator> validator = nullptr,
                                         std::shared_ptr<ISetter> setter = nullptr);
    /// The id of `alias` (exact comparison), -1 when it is not registered.
    virtual std::int32_t getUniformID(std::string_view alias) const;
    /// True when `uniformId` is resolved to a location of the program.
    virtual bool has(std::int32_t uniformId) const;
    /// The location of `uniformId`; -1 when it is unresolved or out of range.
    virtual std::int32_t loc(std::int32_t uniformId) const;
    /// Resolves the registered aliases in `program` (which must be compiled, else raises "Shader
    /// needs to be compiled") and maps the attributes of `key`'s vertex layout (when given) to
    /// program locations. Runs once.
    virtual void init(std::shared_ptr<ShaderProgram> program, const ShaderKey* key);
    using IShader::init;

    /// Stores camera and context, binds the program, forgets the current mesh.
    void begin(const camera::Camera& camera, rendering::RenderContext& context) override;
    /// For each item: the setters (with the item's material as attributes), then `draw`.
    void render(std::span<const renderable::DrawItem> items, std::span<const math::Mat4> boneStore) override;
    /// Unbinds the current mesh, if any, and makes no program current.
    void end() override;
    /// Sets the integer uniform `uniformId` (which must be a registered id) when it is resolved;
    /// answers whether it was.
    virtual bool set(std::int32_t uniformId, std::int32_t value);

    /// For each attribute of `attributes`, its program location (-1 when the program lacks it). The
    /// answer is a list this shader reuses: the next call overwrites it.
    const std::vector<std::int32_t>& getAttributeLocations(const buffers::VertexAttributes& attributes);

    const std::shared_ptr<ShaderProgram>& program() const noexcept { return program_; }
    rendering::RenderContext* context() const noexcept { return context_; }
    const camera::Camera* camera() const noexcept { return camera_; }
    const mesh::Mesh* currentMesh() const noexcept { return currentMesh_; }
    /// Whether the current mesh draws with indices.
    bool currentIndexed() const noexcept { return currentIndexed_; }
    const std::vector<std::string>& uniforms() const noexcept { return uniforms_; }
    const std::vector<std::int32_t>& globalUniforms() const noexcept { return globalUniforms_; }
    const std::vector<std::int32_t>& localUniforms() const noexcept { return localUniforms_; }
    /// Vertex attribute key (`VertexAttribute::getKey`) to program location.
    const std::unordered_map<std::int32_t, std::int32_t>& attributes() const noexcept { return attributes_; }

protected:
    BaseShader() = default;

    /// Binds the item's mesh when it is not the current one (unbinding the previous one) and draws
    /// the item's range, telling the mesh it is bound.
    /// The same calls as `Mesh::renderRange` without binding: the mesh, bound and checked when it
    /// became current, cannot change while the bracket draws.
    void draw(const renderable::DrawItem& item) {
        if (item.mesh != currentMesh_) [[unlikely]]
            switchMesh(*item.mesh);
        if (item.size == 0) [[unlikely]]
            return;
        const auto mode = static_cast<GLenum>(item.primitiveType);
        if (currentIndexed_) {
            const auto byteOffset =
                static_cast<std::uintptr_t>(static_cast<std::uint32_t>(item.offset)) * sizeof(std::int16_t);
            platform::gl::glDrawElements(mode, item.size, GL_UNSIGNED_SHORT,
                                         reinterpret_cast<const void*>(byteOffset));
        } else {
            platform::gl::glDrawArrays(mode, item.offset, item.size);
        }
    }

    std::shared_ptr<ShaderProgram> program_;
    rendering::RenderContext* context_ = nullptr;
    const camera::Camera* camera_ = nullptr;

private:
    void switchMesh(mesh::Mesh& mesh);

    mesh::Mesh* currentMesh_ = nullptr;
    /// Whether the current mesh draws with indices.
    bool currentIndexed_ = false;
    bool globalsPending_ = false;
    std::vector<std::string> uniforms_;
    std::vector<std::shared_ptr<IValidator>> validators_;
    std::vector<std::shared_ptr<ISetter>> setters_;
    std::vector<std::int32_t> locations_;
    std::vector<std::int32_t> globalUniforms_;
    std::vector<std::int32_t> localUniforms_;
    std::unordered_map<std::int32_t, std::int32_t> attributes_;
    std::vector<std::int32_t> tempArray_;
};

} // namespace velk::gfx::shader
