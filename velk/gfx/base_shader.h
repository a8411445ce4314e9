// Shader roles (module velk.gfx.shader): how the renderable batch and the shader providers talk to
// shaders, and `BaseShader`, the abstract shader that keeps a registry of uniform aliases, resolves
// them in its program, maps vertex attributes to program locations and binds meshes and draws parts.
//
// Rules:
// - `IShader`: `init` once right after creation, then any number of drawing brackets
//   `begin` → `render`… → `end`; only one shader is between `begin` and `end` at a time.
// - Uniform ids are dense indices into the registry, in order of first registration. An alias the
//   program lacks resolves to location -1 without error; `has` is then false and `set` does nothing.
// - A validator decides at `init` whether a uniform applies at all; a setter sets it, once per
//   drawing bracket (global: on the bracket's first renderable) or once per renderable (local).
// - Every renderable drawn needs a mesh part with a mesh.
//
// Use (a derived shader):
//     MyShader() { worldId = registerUniform("u_worldTrans"); }
//     void init() override { BaseShader::init(program, nullptr); }
//     ... batch: shader.begin(camera, context); shader.render(r); shader.end();
#pragma once

#include "velk/gfx/material.h"
#include "velk/gfx/renderable.h"
#include "velk/gfx/shader.h"

#include <cstdint>
#include <memory>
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

/// The role a shader plays for the renderable batch and the shader providers.
class IShader {
public:
    virtual ~IShader() = default;

    /// Prepares the shader after creation; called once.
    virtual void init() = 0;
    /// Orders this shader against `other` (null allowed).
    virtual std::int32_t compareTo(const IShader* other) const = 0;
    /// Whether this shader can draw `renderable`.
    virtual bool canRender(const renderable::Renderable& renderable) const = 0;
    /// Starts drawing for `camera` with render state kept in `context`.
    virtual void begin(const camera::Camera& camera, rendering::RenderContext& context) = 0;
    /// Draws one renderable.
    virtual void render(const renderable::Renderable& renderable) = 0;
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
    /// Sets the uniform for `renderable`; `combinedAttributes` is its material (null when it has none).
    virtual void set(BaseShader& shader, std::int32_t uniformId, const renderable::Renderable& renderable,
                     const material::Attributes* combinedAttributes) = 0;

protected:
    ISetter() = default;
    ISetter(const ISetter&) = default;
    ISetter& operator=(const ISetter&) = default;
};

/// Decides whether a uniform applies to a renderable (null when there is none).
class IValidator {
public:
    virtual ~IValidator() = default;
    virtual bool validate(BaseShader& shader, std::int32_t uniformId,
                          const renderable::Renderable* renderable) = 0;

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
    /// `environmentFlags`, and both together every type of `overallFlags`. A missing renderable,
    /// material or environment counts as an empty mask; a mask of 0 is always satisfied.
    bool validate(BaseShader& shader, std::int32_t uniformId,
                  const renderable::Renderable* renderable) override;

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
    /// needs to be compiled") and maps the vertex attributes of `renderable`'s mesh (when given) to
    /// program locations. Runs once.
    virtual void init(std::shared_ptr<ShaderProgram> program, const renderable::Renderable* renderable);
    using IShader::init;

    /// Stores camera and context, binds the program, forgets the current mesh.
    void begin(const camera::Camera& camera, rendering::RenderContext& context) override;
    /// `render` with the renderable's material as its attributes.
    void render(const renderable::Renderable& renderable) override;
    /// Runs the setters, binds the renderable's mesh when it is not the current one (unbinding the
    /// previous one) and draws the mesh part. A mesh part without a mesh fails an assertion.
    virtual void render(const renderable::Renderable& renderable,
                        const material::Attributes* combinedAttributes);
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
    const std::vector<std::string>& uniforms() const noexcept { return uniforms_; }
    const std::vector<std::int32_t>& globalUniforms() const noexcept { return globalUniforms_; }
    const std::vector<std::int32_t>& localUniforms() const noexcept { return localUniforms_; }
    /// Vertex attribute key (`VertexAttribute::getKey`) to program location.
    const std::unordered_map<std::int32_t, std::int32_t>& attributes() const noexcept { return attributes_; }

protected:
    BaseShader() = default;

    std::shared_ptr<ShaderProgram> program_;
    rendering::RenderContext* context_ = nullptr;
    const camera::Camera* camera_ = nullptr;

private:
    mesh::Mesh* currentMesh_ = nullptr;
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
