/*
 * Keeps the uniform registry and drawing bracket of `BaseShader`, plus the key and validator
 * helpers. Aliases are registered with an optional validator and setter, and `init` resolves each
 * one in a compiled program. Resolved uniforms that have a setter go into a global or a local
 * list, and the key's vertex attributes are mapped to locations. `begin` binds the program and
 * arms the global setters, `render` runs the setters and draws each item, and `end` unbinds the
 * last mesh and the program.
 */
#include "velk/gfx/base_shader.h"

#include "velk/error.h"
#include "velk/gfx/mesh.h"

#include <utility>

namespace velk::gfx::shader {

namespace {

// True when every bit of `flags` is also set in `mask`, so flags of 0 always hold; for example,
// mask 0b110 with flags 0b010 gives true.
bool hasAll(std::uint64_t mask, std::uint64_t flags) { return (mask & flags) == flags; }

} // namespace

// Unlike the `DrawItem` overload, this checks the mesh, because a caller's renderable may not have
// one yet; the bone count is the size of its bone list.
ShaderKey ShaderKey::of(const renderable::Renderable& renderable) {
    const mesh::Mesh* mesh = renderable.meshPart.mesh.get();
    if (mesh == nullptr) [[unlikely]]
        raiseAssert("mesh part '" + renderable.meshPart.id + "' has no mesh: set its mesh before drawing it");
    return {&mesh->vertexAttributes(), renderable.material != nullptr ? renderable.material->mask() : 0,
            renderable.environment != nullptr ? renderable.environment->mask() : 0,
            static_cast<std::uint32_t>(renderable.bones.size())};
}

// ---------------------------------------------------------------------------------------------
// Uniform

Uniform::Uniform(std::string alias_, std::uint64_t materialFlags_, std::uint64_t environmentFlags_,
                 std::uint64_t overallFlags_)
    : alias(std::move(alias_)), materialFlags(materialFlags_), environmentFlags(environmentFlags_),
      overallFlags(overallFlags_) {}

// With a null key both masks are 0, so only uniforms with all flags 0 pass. Overall flags may be
// split between the two: material 0b01 with environment 0b10 satisfies overall 0b11.
bool Uniform::validate(BaseShader&, std::int32_t, const ShaderKey* key) {
    const std::uint64_t materialMask = key != nullptr ? key->materialMask : 0;
    const std::uint64_t environmentMask = key != nullptr ? key->environmentMask : 0;
    return hasAll(materialMask, materialFlags) && hasAll(environmentMask, environmentFlags) &&
           hasAll(materialMask | environmentMask, overallFlags);
}

// ---------------------------------------------------------------------------------------------
// BaseShader

std::int32_t BaseShader::registerUniform(std::string_view alias, std::shared_ptr<IValidator> validator,
                                         std::shared_ptr<ISetter> setter) {
    // Registering an alias again keeps its id, so ids stored earlier by a derived constructor stay
    // valid; only the validator and setter are replaced.
    const std::int32_t existing = getUniformID(alias);
    if (existing >= 0) {
        validators_[static_cast<std::size_t>(existing)] = std::move(validator);
        setters_[static_cast<std::size_t>(existing)] = std::move(setter);
        return existing;
    }
    // The three vectors grow together, so index i in each of them belongs to uniform id i.
    uniforms_.emplace_back(alias);
    validators_.push_back(std::move(validator));
    setters_.push_back(std::move(setter));
    return static_cast<std::int32_t>(uniforms_.size() - 1);
}

// Linear scan with exact matching; `registerUniform` keeps aliases unique, so at most one entry
// matches.
std::int32_t BaseShader::getUniformID(std::string_view alias) const {
    for (std::size_t i = 0; i < uniforms_.size(); ++i)
        if (uniforms_[i] == alias) return static_cast<std::int32_t>(i);
    return -1;
}

bool BaseShader::has(std::int32_t uniformId) const { return loc(uniformId) >= 0; }

std::int32_t BaseShader::loc(std::int32_t uniformId) const {
    // Before `init`, `locations_` is empty, so every id answers -1 here.
    if (uniformId < 0 || static_cast<std::size_t>(uniformId) >= locations_.size()) return -1;
    return locations_[static_cast<std::size_t>(uniformId)];
}

void BaseShader::init(std::shared_ptr<ShaderProgram> program, const ShaderKey* key) {
    check(program != nullptr, "object shouldn't be null");
    if (!program->isCompiled()) throw Exception("Shader needs to be compiled");

    program_ = std::move(program);
    // Sized to the uniforms registered at this moment, with each one starting unresolved.
    locations_.assign(uniforms_.size(), -1);
    for (std::size_t i = 0; i < uniforms_.size(); ++i) {
        const auto id = static_cast<std::int32_t>(i);
        std::int32_t location = -1;
        // A uniform without a validator always applies.
        if (validators_[i] == nullptr || validators_[i]->validate(*this, id, key)) {
            location = program_->fetchUniformLocation(uniforms_[i], false);
            // Only uniforms that resolved in the program and have a setter join a list; `isGlobal`
            // is asked once, here, and not per draw.
            if (location >= 0 && setters_[i] != nullptr)
                (setters_[i]->isGlobal(*this, id) ? globalUniforms_ : localUniforms_).push_back(id);
        }
        locations_[i] = location;
        // An unresolved uniform loses its validator and setter, so nothing keeps them alive.
        if (location < 0) {
            validators_[i] = nullptr;
            setters_[i] = nullptr;
        }
    }
    // Attribute locations come only from a key that has a layout; otherwise `attributes_` stays
    // empty and `getAttributeLocations` answers -1 for every attribute.
    if (key != nullptr && key->layout != nullptr) {
        const buffers::VertexAttributes& layout = *key->layout;
        for (std::int32_t i = 0; i < layout.size(); ++i) {
            const buffers::VertexAttribute& attribute = layout.get(i);
            const std::int32_t location = program_->getAttributeLocation(attribute.alias);
            if (location >= 0) attributes_[attribute.getKey()] = location;
        }
    }
}

void BaseShader::begin(const camera::Camera& camera, rendering::RenderContext& context) {
    check(program_ != nullptr, "shader used before init");
    camera_ = &camera;
    context_ = &context;
    program_->bind();
    currentMesh_ = nullptr;
    // Arms the global setters for the first item the bracket draws; with no global uniforms the
    // flag stays off.
    globalsPending_ = !globalUniforms_.empty();
}

void BaseShader::render(std::span<const renderable::DrawItem> items, std::span<const math::Mat4>) {
    for (const renderable::DrawItem& item : items) {
        // The flag is cleared first, so the global setters run once per bracket, even when the
        // bracket spans several `render` calls.
        if (globalsPending_) {
            globalsPending_ = false;
            for (const std::int32_t id : globalUniforms_)
                if (ISetter* setter = setters_[static_cast<std::size_t>(id)].get())
                    setter->set(*this, id, item, item.material);
        }
        for (const std::int32_t id : localUniforms_)
            if (ISetter* setter = setters_[static_cast<std::size_t>(id)].get())
                setter->set(*this, id, item, item.material);
        draw(item);
    }
}

void BaseShader::switchMesh(mesh::Mesh& mesh) {
    // The previous mesh is unbound before the new one is bound to the same program.
    if (currentMesh_ != nullptr) currentMesh_->unbind(*program_);
    currentMesh_ = &mesh;
    mesh.bind(*program_);
    // Any index count above 0 makes `draw` use `glDrawElements` with 16-bit indices; otherwise it
    // uses `glDrawArrays`.
    currentIndexed_ = mesh.getNumIndices() > 0;
    // A disposed index buffer would have OpenGL read indices from client memory.
    if (currentIndexed_) mesh.indices().checkNotDisposed();
}

void BaseShader::end() {
    if (currentMesh_ != nullptr) {
        currentMesh_->unbind(*program_);
        currentMesh_ = nullptr;
    }
    program_->end();
}

bool BaseShader::set(std::int32_t uniformId, std::int32_t value) {
    // `checkIndex` is given the size of `locations_`, so the id is checked against the count sized
    // at `init`.
    const std::int32_t location = locations_[checkIndex(uniformId, locations_.size())];
    if (location < 0) return false;
    program_->setUniformiAt(location, value);
    return true;
}

const std::vector<std::int32_t>& BaseShader::getAttributeLocations(const buffers::VertexAttributes& layout) {
    // The vector is resized in place, so calls with layouts no larger than an earlier one reuse
    // its storage. A key not mapped at `init` gives -1.
    tempArray_.resize(static_cast<std::size_t>(layout.size()));
    for (std::int32_t i = 0; i < layout.size(); ++i) {
        const auto found = attributes_.find(layout.get(i).getKey());
        tempArray_[static_cast<std::size_t>(i)] = found != attributes_.end() ? found->second : -1;
    }
    return tempArray_;
}

} // namespace velk::gfx::shader
