#include "velk/gfx/animation_controller.h"

#include "velk/error.h"
#include "velk/gfx/model_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velk::gfx::animation {
namespace {

/// A transition time that can end: NaN and negative times become 0.
float transitionLength(float seconds) noexcept { return seconds > 0.0f ? seconds : 0.0f; }

std::string spanMessage(const Animation& animation, float offset, float duration) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "': offset %g, duration %g (the animation lasts %g s)",
                  static_cast<double>(offset), static_cast<double>(duration),
                  static_cast<double>(animation.duration));
    return "Invalid span of animation '" + animation.id + numbers;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// BaseAnimationController

BaseAnimationController::BaseAnimationController(std::shared_ptr<model::ModelInstance> target)
    : target(std::move(target)) {
    check(this->target != nullptr, "object shouldn't be null");
}

TransformMap& BaseAnimationController::transforms() noexcept {
    thread_local TransformMap map;
    return map;
}

void BaseAnimationController::begin() {
    check(!applying, "a blend is already open: call end() first");
    applying = true;
}

void BaseAnimationController::apply(const Animation& animation, float time, float weight) {
    check(applying, "no blend is open: call begin() first");
    animation::applyAnimation(&transforms(), weight, animation, time, poses_);
}

void BaseAnimationController::end() {
    check(applying, "no blend is open: call begin() first");
    TransformMap& map = transforms();
    for (const TransformMap::Entry& entry : map.entries())
        if (node::Node* node = entry.node.get()) entry.transform.toMatrix4(node->localTransform);
    map.clear();
    // Closed before the transform pass, so a failure there cannot leave the controller blending.
    applying = false;
    target->calculateTransforms();
}

void BaseAnimationController::removeAnimation(const Animation& animation) {
    for (const NodeAnimation& nodeAnimation : animation.nodeAnimations)
        if (node::Node* node = nodeAnimation.node.get()) node->isAnimated = false;
}

void BaseAnimationController::applyAnimation(const Animation& animation, float time) {
    if (applying) throw Exception("Call end() first");
    animation::applyAnimation(nullptr, 1.0f, animation, time, poses_);
    target->calculateTransforms();
}

void BaseAnimationController::applyAnimations(const Animation* first, float firstTime,
                                              const Animation* second, float secondTime, float weight) {
    // Held in [0, 1]: a weight beyond either end would extrapolate past that end's pose.
    weight = std::isnan(weight) ? 0.0f : std::clamp(weight, 0.0f, 1.0f);
    if (second == nullptr || weight == 0.0f) {
        if (first != nullptr) applyAnimation(*first, firstTime);
        return;
    }
    if (first == nullptr || weight == 1.0f) {
        applyAnimation(*second, secondTime);
        return;
    }
    if (applying) throw Exception("Call end() first");
    begin();
    try {
        apply(*first, firstTime, 1.0f);
        apply(*second, secondTime, weight);
    } catch (...) {
        transforms().clear();
        applying = false;
        throw;
    }
    end();
}

// ---------------------------------------------------------------------------------------------------
// AnimationDesc

float AnimationController::AnimationDesc::update(float delta) noexcept {
    if (loopCount == 0 || animation == nullptr) return delta;
    played = true;
    return advancePlay(time, loopCount, duration, speed, delta);
}

float advancePlay(float& time, std::int32_t& loopCount, float duration, float speed, float delta) noexcept {
    if (loopCount == 0) return delta;
    float diff = speed * delta;
    if (!std::isfinite(diff)) diff = 0.0f;
    // No time passes, no lap ends: a play resting at the end of its span (as a backwards one starts)
    // must not lose a loop to a zero step, nor a span of no length its loops to frames of no time.
    if (diff == 0.0f) return 0.0f;

    // Whole laps that ended in this step, as a float: a step may cover more laps than an integer holds.
    // A span of no length ends one lap per step in which time passes.
    float loops = 1.0f;
    if (duration != 0.0f) {
        time += diff;
        loops = std::trunc(std::fabs(time / duration));
        if (time < 0.0f) {
            loops += 1.0f;
            time = std::fmod(time, duration); // the laps before zero, at once
            if (time < 0.0f) time += duration;
        }
        time = std::fabs(std::fmod(time, duration));
        // A time or duration that is not finite (set by hand) restarts the span.
        if (!std::isfinite(time)) time = 0.0f;
        if (!(loops >= 0.0f)) loops = 0.0f;
    }

    if (loopCount > 0 && loops >= 1.0f) {
        if (static_cast<double>(loops) >= static_cast<double>(loopCount)) {
            const float rest =
                (loops - static_cast<float>(loopCount)) * duration + (diff < 0.0f ? duration - time : time);
            loopCount = 0;
            time = diff < 0.0f ? 0.0f : duration;
            return rest;
        }
        loopCount -= static_cast<std::int32_t>(loops);
    }
    return 0.0f;
}

float playSpan(const Animation& animation, float offset, float duration) {
    const float span = duration < 0.0f ? animation.duration - offset : duration;
    // An offset beyond the animation is refused whatever the duration: a span given its own length
    // would otherwise start where the animation has no pose.
    if (!(span >= 0.0f) || !(offset <= animation.duration))
        throw Exception(spanMessage(animation, offset, duration));
    return span;
}

// ---------------------------------------------------------------------------------------------------
// AnimationController

AnimationController::AnimationController(std::shared_ptr<model::ModelInstance> target)
    : BaseAnimationController(std::move(target)) {}

AnimationController::Desc AnimationController::obtain(std::shared_ptr<const Animation> animation,
                                                      float offset, float duration, std::int32_t loopCount,
                                                      float speed) {
    if (animation == nullptr) return nullptr;
    const float span = playSpan(*animation, offset, duration);
    Desc desc = pool.obtain();
    desc->animation = std::move(animation);
    desc->loopCount = loopCount;
    desc->speed = speed;
    desc->offset = offset;
    desc->duration = span;
    desc->time = speed < 0.0f ? span : 0.0f;
    desc->played = false;
    return desc;
}

AnimationController::Desc AnimationController::obtainById(std::string_view id, float offset, float duration,
                                                          std::int32_t loopCount, float speed) {
    if (id.empty()) return nullptr;
    std::shared_ptr<const Animation> animation = target->getAnimation(id, false);
    if (animation == nullptr) [[unlikely]] {
        std::vector<std::string_view> known;
        for (const auto& candidate : target->animations) known.push_back(candidate->id);
        throw Exception(unknownAnimationMessage(id, known));
    }
    return obtain(std::move(animation), offset, duration, loopCount, speed);
}

AnimationController::Desc AnimationController::animateById(std::string_view id, float offset, float duration,
                                                           std::int32_t loopCount, float speed,
                                                           float transitionTime) {
    return animate(obtainById(id, offset, duration, loopCount, speed), transitionTime);
}

AnimationController::Desc AnimationController::setAnimationById(std::string_view id, float offset,
                                                                float duration, std::int32_t loopCount,
                                                                float speed) {
    return setAnimation(obtainById(id, offset, duration, loopCount, speed));
}

void AnimationController::detach(const AnimationDesc& desc) {
    if (queued.get() == &desc) queued.reset();
    if (previous.get() == &desc) previous.reset();
}

void AnimationController::endTransition() {
    if (previous->animation != nullptr) removeAnimation(*previous->animation);
    justChangedAnimation = true;
    pool.free(std::move(previous));
    previous.reset();
}

AnimationController::Desc AnimationController::animate(Desc desc, float transitionTime) {
    if (desc != nullptr && desc == current) return desc;
    // An action holds back what comes while it plays: it waits in the queue. `queue` starts nothing
    // while the current play goes on, so it never comes back here.
    if (inAction && current != nullptr && current->loopCount != 0)
        return queue(std::move(desc), transitionTime);
    return start(std::move(desc), transitionTime);
}

AnimationController::Desc AnimationController::start(Desc desc, float transitionTime) {
    transitionTime = transitionLength(transitionTime);
    // Whatever was the action has stopped playing or is being replaced: the action is over.
    inAction = false;
    if (current == nullptr) {
        if (desc != nullptr) detach(*desc);
        current = desc;
        return desc;
    }
    if (desc != nullptr) detach(*desc);
    if (!allowSameAnimation && desc != nullptr && desc->animation == current->animation) {
        // A play that has finished rests at its end; the new one then starts from its own start.
        if (current->loopCount != 0) desc->time = current->time;
        pool.free(std::move(current));
        current = desc;
        return desc;
    }
    if (previous != nullptr) {
        if (previous->animation != nullptr) removeAnimation(*previous->animation);
        pool.free(std::move(previous));
    }
    previous = std::move(current);
    current = desc;
    transitionCurrentTime = 0.0f;
    transitionTargetTime = transitionTime;
    return desc;
}

AnimationController::Desc AnimationController::queue(Desc desc, float transitionTime) {
    transitionTime = transitionLength(transitionTime);
    if (desc != nullptr && (desc == queued || desc == current)) return desc;
    if (current == nullptr || current->loopCount == 0) return start(std::move(desc), transitionTime);
    if (desc != nullptr && desc == previous) {
        // It stops fading out now; it plays again once its turn comes.
        if (previous->animation != nullptr) removeAnimation(*previous->animation);
        justChangedAnimation = true;
        previous.reset();
    }
    if (queued != nullptr) pool.free(std::move(queued));
    queued = desc;
    queuedTransitionTime = transitionTime;
    if (current->loopCount < 0) current->loopCount = 1;
    return desc;
}

AnimationController::Desc AnimationController::setAnimation(Desc desc) {
    if (desc != nullptr && desc == current) return desc;
    // The current play, an action or not, is replaced at once: no action plays any more.
    inAction = false;
    if (desc != nullptr) detach(*desc);
    if (current == nullptr) {
        current = desc;
    } else {
        if (!allowSameAnimation && desc != nullptr && desc->animation == current->animation) {
            if (current->loopCount != 0) desc->time = current->time;
        } else if (current->animation != nullptr)
            removeAnimation(*current->animation);
        pool.free(std::move(current));
        current = desc;
    }
    justChangedAnimation = true;
    return desc;
}

void AnimationController::update(float delta) {
    if (paused) return;
    if (!std::isfinite(delta)) delta = 0.0f;
    if (previous != nullptr) {
        transitionCurrentTime += delta;
        if (transitionCurrentTime >= transitionTargetTime) endTransition();
    }
    const bool changed = justChangedAnimation;
    if (changed) {
        target->calculateTransforms();
        justChangedAnimation = false;
    }
    if (current == nullptr || current->animation == nullptr) return;
    if (current->loopCount == 0) {
        // A finished play rests at the end of its span and holds that pose: while a transition still
        // fades into it, and once released nodes have been recomputed (the transition ended, or the
        // current descriptor was swapped), which may have undone its pose on nodes it shares. A play
        // that never had a loop to play has no pose: it leaves the nodes as they are.
        if ((previous != nullptr || changed) && current->played) applyCurrentPose();
        return;
    }

    const float remaining = current->update(delta);
    if (current->loopCount == 0) {
        // An action ends with its play.
        inAction = false;
        // Once the current descriptor has played all its loops, the queued one takes over with the
        // rest of the step, also when the last loop ended exactly with the step and nothing is left.
        if (queued != nullptr) {
            Desc next = std::move(queued);
            queued.reset();
            start(std::move(next), queuedTransitionTime);
            update(remaining);
            return;
        }
    }

    applyCurrentPose();
}

void AnimationController::applyCurrentPose() {
    if (previous != nullptr && previous->animation != nullptr) {
        const float progress =
            transitionTargetTime > 0.0f ? transitionCurrentTime / transitionTargetTime : 1.0f;
        const float weight = progress > 0.0f ? (progress < 1.0f ? progress : 1.0f) : 0.0f;
        applyAnimations(previous->animation.get(), previous->offset + previous->time,
                        current->animation.get(), current->offset + current->time, weight);
    } else {
        applyAnimation(*current->animation, current->offset + current->time);
    }
}

} // namespace velk::gfx::animation
