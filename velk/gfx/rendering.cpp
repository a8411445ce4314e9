/*
 * Implements the GL state cache and the frame batch. RenderContext compares each request with its
 * cached depth, blend and cull values and calls GL only on a change; begin forces a known state
 * and end undoes what is on. RenderableBatch collects items into its list between begin and end
 * and picks shaders through a per-key cache in front of the shader provider. At flush it draws
 * opaque runs in arrival order, then see-through items back to front with depth writes held off,
 * keeping one shader bracket open across both passes; every failure path ends the open bracket and
 * empties the list before rethrowing.
 */
#include "velk/gfx/rendering.h"

#include "velk/error.h"
#include "velk/gfx/base_shader.h"
#include "velk/gfx/camera.h"
#include "velk/gfx/shader_provider.h"
#include "velk/platform/gl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace velk::gfx::rendering {

namespace gl = velk::platform::gl;

// ---------------------------------------------------------------------------------------------
// RenderContext

RenderContext::RenderContext(texture::TextureBinder textures_) : textures(std::move(textures_)) {}

void RenderContext::begin() {
    gl::glDisable(GL_DEPTH_TEST);
    // A depthFunc of 0 matches the test just disabled; the depth range cache is left alone, since
    // setDepthTest resends the range whenever the test turns on.
    depthFunc = 0;
    gl::glDepthMask(GL_TRUE);
    depthMask = true;
    depthWritesHeldOff = false;
    gl::glDisable(GL_BLEND);
    blending = false;
    gl::glDisable(GL_CULL_FACE);
    blendSFactor = 0;
    blendDFactor = 0;
    // The factors are unknown after begin, so the first setBlending with blending on always sends
    // glBlendFunc.
    blendFactorsKnown = false;
    // A cullFace of 0 is no culling face, which matches GL_CULL_FACE just disabled.
    cullFace = 0;
    textures.begin();
}

void RenderContext::end() {
    depthWritesHeldOff = false;
    if (depthFunc != 0) gl::glDisable(GL_DEPTH_TEST);
    // A hold leaves depthMask false, so this also restores writes that a hold turned off.
    if (!depthMask) gl::glDepthMask(GL_TRUE);
    if (blending) gl::glDisable(GL_BLEND);
    if (cullFace > 0) gl::glDisable(GL_CULL_FACE);
    textures.end();
}

void RenderContext::setDepthMask(bool mask) {
    // A request made during a hold is dropped, not remembered: releaseDepthWrites restores the
    // mask saved when the hold began.
    if (mask == depthMask || depthWritesHeldOff) return;
    depthMask = mask;
    gl::glDepthMask(mask ? GL_TRUE : GL_FALSE);
}

void RenderContext::holdDepthWritesOff() {
    if (depthWritesHeldOff) return;
    depthMaskBeforeHold = depthMask;
    // This runs before the flag is set; otherwise setDepthMask would ignore it.
    setDepthMask(false);
    depthWritesHeldOff = true;
}

void RenderContext::releaseDepthWrites() {
    if (!depthWritesHeldOff) return;
    // The flag is cleared first, so the setDepthMask call below is not ignored.
    depthWritesHeldOff = false;
    setDepthMask(depthMaskBeforeHold);
}

void RenderContext::setDepthTest(std::int32_t function, float rangeNear, float rangeFar) {
    const bool wasOn = depthFunc != 0;
    const bool on = function != 0;
    if (function != depthFunc) {
        depthFunc = function;
        if (on) {
            gl::glEnable(GL_DEPTH_TEST);
            gl::glDepthFunc(static_cast<GLenum>(function));
        } else {
            gl::glDisable(GL_DEPTH_TEST);
        }
    }
    // The range is resent whenever the test turns on, because it is not tracked while off: going
    // from off to a function with range (0, 1) sends glDepthRange even if (0, 1) was the last
    // range sent.
    if (on && (!wasOn || rangeNear != depthRangeNear || rangeFar != depthRangeFar)) {
        depthRangeNear = rangeNear;
        depthRangeFar = rangeFar;
        gl::glDepthRange(static_cast<double>(rangeNear), static_cast<double>(rangeFar));
    }
}

void RenderContext::setBlending(bool enabled, std::int32_t sFactor, std::int32_t dFactor) {
    if (enabled != blending) {
        blending = enabled;
        if (enabled)
            gl::glEnable(GL_BLEND);
        else
            gl::glDisable(GL_BLEND);
    }
    // Turning blending off leaves the cached factors, so re-enabling with the same factors sends
    // no glBlendFunc.
    if (enabled && (!blendFactorsKnown || sFactor != blendSFactor || dFactor != blendDFactor)) {
        gl::glBlendFunc(static_cast<GLenum>(sFactor), static_cast<GLenum>(dFactor));
        blendSFactor = sFactor;
        blendDFactor = dFactor;
        blendFactorsKnown = true;
    }
}

void RenderContext::setCullFace(std::int32_t face) {
    if (face == cullFace) return;
    cullFace = face;
    // Any other value, such as 0, turns culling off but is still cached, so repeating it issues no
    // GL call.
    if (face == GL_FRONT || face == GL_BACK || face == GL_FRONT_AND_BACK) {
        gl::glEnable(GL_CULL_FACE);
        gl::glCullFace(static_cast<GLenum>(face));
    } else {
        gl::glDisable(GL_CULL_FACE);
    }
}

// ---------------------------------------------------------------------------------------------
// RenderableBatch

namespace {

bool computed(const math::Mat4& m) noexcept {
    // Any NaN element counts as not computed.
    for (const float v : m.m)
        if (std::isnan(v)) return false;
    return true;
}

} // namespace

RenderableBatch::RenderableBatch(std::shared_ptr<shader::IShaderProvider> shaderProvider)
    : shaderProvider_(std::move(shaderProvider)) {
    check(shaderProvider_ != nullptr, "object shouldn't be null");
}

RenderableBatch::~RenderableBatch() = default;

void RenderableBatch::begin(const camera::Camera& camera) {
    check(camera_ == nullptr,
          "RenderableBatch::begin called again before end(): finish the frame with end() first");
    check(computed(camera.combined), "RenderableBatch::begin: the camera's matrices were never computed "
                                     "(combined is NaN): call camera.update() first");
    camera_ = &camera;
    if (ownContext_) context_.begin();
}

void RenderableBatch::requireFrame(const char* operation) const {
    if (camera_ == nullptr) [[unlikely]]
        raiseAssert(std::string("RenderableBatch::") + operation +
                    " called outside a frame: call begin(camera) first, end() last");
}

void RenderableBatch::end() {
    requireFrame("end");
    try {
        flush();
    } catch (...) {
        // close runs on both paths, so the context is ended and the camera forgotten even when
        // drawing throws.
        close();
        throw;
    }
    close();
}

void RenderableBatch::close() noexcept {
    // Clearing releases the held owners, which are kept until now even after flush has drawn the
    // items.
    list_.clear();
    if (ownContext_) context_.end();
    camera_ = nullptr;
}

void RenderableBatch::flush() {
    requireFrame("flush");
    shader::IShader* open = nullptr; // the shader between begin and end, if any
    try {
        // The opaque pass leaves its last bracket open, and the blended pass may continue it;
        // whichever shader is still open afterwards is ended here.
        drawOpaque(open);
        drawBlended(open); // continuing the last bracket when the farthest item has its shader
        if (open != nullptr) std::exchange(open, nullptr)->end();
    } catch (...) {
        // Leave GL as a finished bracket would: no program, no vertex array bound, depth writes as
        // before the see-through items.
        if (open != nullptr) try {
                // A second error from end is swallowed so the original exception is the one that
                // passes on.
                open->end();
            } catch (...) {}
        try {
            context_.releaseDepthWrites();
        } catch (...) {}
        // The undrawn items are dropped and their owners released, so the next begin starts clean.
        list_.clear();
        throw;
    }
    list_.clear();
}

void RenderableBatch::drawOpaque(shader::IShader*& open) {
    const std::span<const renderable::DrawItem> items = list_.items();
    const std::span<const math::Mat4> bones = list_.boneStore();
    const std::span<const std::uint32_t> blended = list_.blended();
    const renderable::ShaderRuns& runs = list_.shaderRuns();
    std::size_t cursor = 0;      // the walk's place in the runs
    std::size_t nextBlended = 0; // the first see-through item not yet passed
    std::size_t i = 0;
    while (i < items.size()) {
        // runEnd advances cursor through the breaks, so walking all runs visits each break once.
        const std::size_t end = runs.runEnd(items, i, cursor);
        shader::IShader* shader = items[i].shader;
        // The run's opaque stretches, between the see-through items in it. A bracket opens with the
        // first stretch drawn and stays open while the next stretch has its shader, so a run of
        // see-through items alone neither opens a bracket nor splits one.
        while (i < end) {
            std::size_t stop = end;
            // For example, in run [0, 5) with see-through item 2, stop is 2 and then 5, drawing
            // [0, 2) and [3, 5) in one bracket.
            if (nextBlended < blended.size() && blended[nextBlended] < end) stop = blended[nextBlended];
            if (stop > i) {
                // A shader change ends the previous bracket before beginning the next one, so at
                // most one shader is between begin and end.
                if (open != shader) {
                    if (open != nullptr) {
                        shader::IShader* done = std::exchange(open, nullptr);
                        done->end();
                    }
                    open = shader;
                    shader->begin(*camera_, context_);
                }
                shader->render(items.subspan(i, stop - i), bones);
            }
            if (stop == end) break;
            // This skips the see-through item at stop, and nextBlended moves past it to stay
            // aligned with i.
            i = stop + 1;
            ++nextBlended;
        }
        // The inner loop leaves through break without moving i, so i is advanced to the run's end
        // here.
        i = end;
    }
}

void RenderableBatch::drawBlended(shader::IShader*& open) {
    const std::span<const std::uint32_t> blended = list_.blended();
    if (blended.empty()) [[likely]]
        return;
    const std::span<const renderable::DrawItem> items = list_.items();
    const std::span<const math::Mat4> bones = list_.boneStore();
    const math::Vec3 eye = camera_->position;
    // Clearing keeps the vector's capacity from earlier frames.
    farthestFirst_.clear();
    for (const std::uint32_t position : blended) {
        const auto& m = items[position].worldTransform.m;
        // m[12], m[13] and m[14] hold the transform's translation, the item's origin.
        const float dx = m[12] - eye.x, dy = m[13] - eye.y, dz = m[14] - eye.z;
        // The squared distance orders items the same as the distance and needs no square root.
        float d = dx * dx + dy * dy + dz * dz;
        // A NaN distance would break the sort's order; such an item goes first (farthest).
        if (!(d <= std::numeric_limits<float>::max())) d = std::numeric_limits<float>::infinity();
        farthestFirst_.push_back({d, position});
    }
    // The comparator sorts by descending distance with ties broken by ascending position, a strict
    // weak order, so equal distances keep arrival order.
    std::sort(farthestFirst_.begin(), farthestFirst_.end(), [](const Far& a, const Far& b) {
        return a.distanceSquared > b.distanceSquared ||
               (a.distanceSquared == b.distanceSquared && a.position < b.position);
    });
    // See-through items write no depth, whatever their shaders ask of the context: one would hide
    // what lies behind it and is drawn after it.
    context_.holdDepthWritesOff();
    for (const Far& far : farthestFirst_) {
        shader::IShader* shader = items[far.position].shader;
        // Neighbours in this order that share a shader share one bracket, and the first item may
        // continue the opaque pass's bracket.
        if (shader != open) {
            if (open != nullptr) std::exchange(open, nullptr)->end();
            open = shader;
            shader->begin(*camera_, context_);
        }
        // Each item is drawn alone, because neighbours in distance order need not be neighbours in
        // the list.
        shader->render(items.subspan(far.position, 1), bones);
    }
    // When a render throws, this line is skipped and flush's handler releases the hold instead.
    context_.releaseDepthWrites();
}

void RenderableBatch::render(const renderable::Renderable& renderable) {
    requireFrame("render");
    // first marks where this call's items start, so truncate drops only these items.
    const std::size_t first = list_.size();
    try {
        list_.add(renderable.worldTransform, renderable.meshPart, renderable.material.get(), renderable.bones,
                  renderable.environment.get());
        // hold ignores null owners, so a renderable with no material or environment holds only
        // what it has.
        list_.hold(renderable.meshPart.mesh);
        list_.hold(renderable.material);
        list_.hold(renderable.environment);
        // This can throw when no shader takes an item; the handler then drops the item just added.
        chooseShaders(first);
    } catch (...) {
        // Owners already held stay until clear, because truncate does not release them.
        list_.truncate(first);
        throw;
    }
}

void RenderableBatch::render(renderable::IRenderableProvider& provider) {
    requireFrame("render");
    const std::size_t first = list_.size();
    try {
        provider.getRenderables(list_);
        chooseShaders(first);
    } catch (...) {
        list_.truncate(first);
        throw;
    }
}

void RenderableBatch::chooseShaders(std::size_t first) {
    list_.chooseShaders(first,
                        [this](const renderable::ShaderRuns::Key& key, const renderable::DrawItem& item) {
                            // A key equal to the last one answered skips the hash lookup.
                            return key == lastKey_ ? lastShader_ : lookUp(key, item);
                        });
}

shader::IShader* RenderableBatch::lookUp(const renderable::ShaderRuns::Key& key,
                                         const renderable::DrawItem& item) {
    // Each distinct key asks the provider once; the address of the shader it returns is cached for
    // the batch's life.
    auto found = shaderCache_.find(key);
    if (found == shaderCache_.end())
        found = shaderCache_.emplace(key, &shaderProvider_->getShader(shader::ShaderKey::of(item))).first;
    lastKey_ = key;
    lastShader_ = found->second;
    return found->second;
}

} // namespace velk::gfx::rendering
