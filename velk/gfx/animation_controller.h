// Animation controllers (module velk.gfx.animation): posing a model instance's nodes from its
// animations, and playing those animations over time.
//
// `BaseAnimationController` applies an animation to the nodes of one `ModelInstance` at a given time,
// directly or as a blend of two (between `begin` and `end`, through a per-thread `TransformMap`), and
// then has the instance recompute its node and bone matrices. `AnimationController` adds the time
// keeping: a current animation, an optional queued one that starts when the current one has played
// its loops, and a previous one cross-faded into the current one during a transition. Each playing
// animation is described by an `AnimationDesc` taken from the controller's own pool.
//
// Rules:
// - Descriptors belong to the controller: one handed to `animate`, `queue` or `setAnimation` goes back
//   to the pool when the controller is done with it, after which the pool hands it out again. Callers
//   must not keep descriptors. Handing in a descriptor the controller already holds in that role
//   (`animate` or `setAnimation` with the current one, `queue` with the queued one) changes nothing.
// - An action is a play that others must not cut short: start it, then set `inAction`. While it plays,
//   `animate` queues instead of starting; `setAnimation` still replaces it at once. The flag ends with
//   the action's play: when its last loop ends (the queued descriptor then starts), when something
//   replaces it, or at the next `animate` or `queue` when nothing plays any more.
// - A duration below 0 means "up to the end of the animation", a loop count below 0 plays without end,
//   a negative speed plays backwards. An offset beyond the animation's length is refused by `obtain`,
//   whatever the duration.
// - A NaN or infinite time step counts as no time; a NaN or negative transition time as none. Poses
//   stay finite whatever the steps. Loops end only as time passes: a step of no time ends none, also
//   on a span of no length, which plays its one pose.
// - A play with no loops to play (a loop count of 0 from the start) leaves the nodes as they are,
//   whether it starts through `animate` or `setAnimation`; one that has played its loops holds its end.
// - The blend map is shared by every controller of a thread: controllers of one thread must not
//   interleave their blends.
// - A steady `update` allocates nothing: descriptors are recycled and the blend map keeps its storage.
//
// Use:
//
//     AnimationController controller(instance);
//     controller.animateById("run_1h", 0.0f, -1.0f, -1, 1.0f, 0.0f); // loop "run_1h" for ever
//     controller.update(delta);                                       // once per frame
#pragma once

#include "velk/gfx/animation.h"
#include "velk/pool.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace velk::gfx::model {
class ModelInstance;
}

namespace velk::gfx::animation {

/// Poses the nodes of one model instance from animations.
class BaseAnimationController {
public:
    /// A controller of `target`, which must not be null.
    explicit BaseAnimationController(std::shared_ptr<model::ModelInstance> target);
    virtual ~BaseAnimationController() = default;
    BaseAnimationController(const BaseAnimationController&) = delete;
    BaseAnimationController& operator=(const BaseAnimationController&) = delete;

    /// Starts a blend. Fails an assertion when one is already open.
    virtual void begin();
    /// Blends `animation` at `time` into the thread's map by `weight`. Fails an assertion outside
    /// `begin` ... `end`.
    virtual void apply(const Animation& animation, float time, float weight);
    /// Writes the blend to the nodes, empties the map, ends the blend and recomputes the instance's
    /// transforms. Fails an assertion when no blend is open.
    virtual void end();
    /// Gives the animation's nodes back to their own translation, rotation and scale from their next
    /// transform computation on.
    virtual void removeAnimation(const Animation& animation);
    /// Poses the nodes from `animation` at `time` and recomputes the instance's transforms. Raises
    /// "Call end() first" while a blend is open.
    virtual void applyAnimation(const Animation& animation, float time);
    /// Poses the nodes from `first` at `firstTime` mixed with `second` at `secondTime` by `weight`
    /// (0 is the first alone, 1 the second alone; NaN counts as 0 and the weight is held in [0, 1], so
    /// that below 0 is the first alone and above 1 the second alone).
    /// Nodes only the first animates keep its pose; nodes only the second animates move from their
    /// own transform toward its pose. An absent animation leaves the other alone; with both absent
    /// nothing happens. Raises "Call end() first" while a blend is open.
    virtual void applyAnimations(const Animation* first, float firstTime, const Animation* second,
                                 float secondTime, float weight);

    /// The thread's blend map, shared by every controller on the thread; empty outside a blend.
    static TransformMap& transforms() noexcept;

    /// True between `begin` and `end`.
    bool applying = false;
    /// The instance whose nodes are posed.
    const std::shared_ptr<model::ModelInstance> target;

private:
    PoseCache poses_; ///< where the animations applied lately were sampled
};

/// Plays, queues and cross-fades the animations of one model instance.
class AnimationController : public BaseAnimationController {
public:
    /// What plays: an animation, the span of it that plays, how often and how fast. The pose of a
    /// descriptor is its animation at `offset` + `time`.
    class AnimationDesc {
    public:
        explicit AnimationDesc(AnimationController* controller = nullptr) noexcept : controller(controller) {}
        virtual ~AnimationDesc() = default;

        /// Advances `time` by `speed` x `delta` and counts the loops that ended. Answers the part of the
        /// step beyond the end of the last loop when the descriptor finishes in this step (it then rests
        /// at its end, or at its start when playing backwards), else 0. Without loops left or without an
        /// animation it answers `delta` and changes nothing; otherwise it marks the descriptor `played`.
        /// A NaN or infinite step counts as 0, and a step in which no time passes ends no loop (also on
        /// a span of no length, which ends one loop per step in which time passes). The cost does not
        /// depend on how many laps one step covers.
        virtual float update(float delta) noexcept;

        std::shared_ptr<const Animation> animation;
        float speed = 0.0f;         ///< time scale; negative plays backwards
        float time = 0.0f;          ///< seconds into the played span, 0 to `duration`
        float offset = 0.0f;        ///< seconds: start of the played span within the animation
        float duration = 0.0f;      ///< seconds: length of the played span
        std::int32_t loopCount = 0; ///< loops still to play: negative for ever, 0 finished
        /// Set by the first `update` with loops to play. A descriptor that never played (one obtained
        /// with a loop count of 0) has no pose: as the current one it leaves the nodes as they are.
        bool played = false;
        AnimationController* controller; ///< the controller whose pool made it
    };

    /// The controller's descriptor pool: room for 16 at the start, at most 1024 kept.
    class AnimationDescPool final : public pool::Pool<AnimationDesc> {
    public:
        explicit AnimationDescPool(AnimationController* controller)
            : Pool(16, 1024), controller_(controller) {}

    protected:
        std::shared_ptr<AnimationDesc> newObject() override {
            return std::make_shared<AnimationDesc>(controller_);
        }

    private:
        AnimationController* controller_;
    };

    using Desc = std::shared_ptr<AnimationDesc>;

    explicit AnimationController(std::shared_ptr<model::ModelInstance> target);

    /// Advances the playing animations by `delta` seconds and poses the instance: finishes a running
    /// transition, starts the queued descriptor once the current one has played all its loops (giving
    /// it the rest of the step), and applies the current pose, blended with the previous one during a
    /// transition. A current descriptor that has finished holds its last pose: a transition into it
    /// runs its course, and when the transition ends the pose stays. Does nothing while `paused`.
    virtual void update(float delta);
    /// Starts `desc`, cross-fading from the current animation over `transitionTime` seconds. With the
    /// animation that is current (and `allowSameAnimation` false) there is no transition: while the
    /// current play goes on, `desc` continues at its time; once it has finished, `desc` starts from its
    /// own start, so a finished one-shot can be played again. While an action plays (`inAction`),
    /// `queue`s `desc` instead. Answers `desc`.
    virtual Desc animate(Desc desc, float transitionTime);
    /// `animate` with a descriptor obtained by id; raises "Unknown animation: <id>" for an id the
    /// instance does not have (the controller is then unchanged). An empty id stands for no animation.
    virtual Desc animateById(std::string_view id, float offset, float duration, std::int32_t loopCount,
                             float speed, float transitionTime);
    /// Plays `desc` after the current animation's present loop (an endless one is limited to it), or at
    /// once, as `animate` starts one, when nothing plays or the current animation has finished.
    /// Replaces an earlier queued descriptor. Answers `desc`.
    virtual Desc queue(Desc desc, float transitionTime);
    /// `setAnimation` with a descriptor obtained by id (same failures as `animateById`).
    virtual Desc setAnimationById(std::string_view id, float offset, float duration, std::int32_t loopCount,
                                  float speed);
    /// Replaces the current animation by `desc` at once, without a transition; the queued and previous
    /// descriptors stay. With the animation that is current (and `allowSameAnimation` false) it
    /// continues at the current time while that play goes on, and starts from its own start once it
    /// has finished. Ends an action (`inAction`). Answers `desc`.
    virtual Desc setAnimation(Desc desc);

    /// A descriptor from the pool for `animation` (null for no animation): the span from `offset` for
    /// `duration` seconds (below 0: to the end), `loopCount` loops (below 0: endless) at `speed`,
    /// starting at the span's end when playing backwards. Raises `velk::Exception` (the message of
    /// `playSpan`) when the span is not a number or negative, or the offset is beyond the animation's
    /// length whatever the duration, before touching the pool.
    Desc obtain(std::shared_ptr<const Animation> animation, float offset, float duration,
                std::int32_t loopCount, float speed);
    /// `obtain` with the instance's animation of that id; null for an empty id; raises
    /// "Unknown animation: <id>" when the instance has none.
    Desc obtainById(std::string_view id, float offset, float duration, std::int32_t loopCount, float speed);

    AnimationDescPool pool{this};
    Desc current;                       ///< what plays
    Desc queued;                        ///< what starts when `current` has finished
    float queuedTransitionTime = 0.0f;  ///< seconds of transition when `queued` starts
    Desc previous;                      ///< what fades out during a transition
    float transitionCurrentTime = 0.0f; ///< seconds elapsed in the transition
    float transitionTargetTime = 0.0f;  ///< seconds the transition lasts
    /// While true, an action plays: `animate` queues instead of starting. Set by the application right
    /// after starting the action; cleared when that play ends (see the rules above).
    bool inAction = false;
    bool paused = false;               ///< while true, `update` does nothing
    bool allowSameAnimation = false;   ///< restart (instead of continue) an animation that already plays
    bool justChangedAnimation = false; ///< the next `update` recomputes the instance's transforms

private:
    /// Ends the fade-out of `previous`: its nodes are released and it goes back to the pool.
    void endTransition();
    /// Poses the nodes from `current` (which must have an animation), blended with `previous` while a
    /// transition runs.
    void applyCurrentPose();
    /// Takes `desc` out of the queued or previous role before it starts playing.
    void detach(const AnimationDesc& desc);
    /// `animate` without the wait for an action: starts `desc` now and ends any action.
    Desc start(Desc desc, float transitionTime);
};

/// The arithmetic of `AnimationDesc::update` for any play state (crowds keep theirs in arrays):
/// advances `time`, seconds into a span of `duration` seconds, by `speed` x `delta` and counts down
/// `loopCount` (below 0: for ever) by the loops that ended. Answers what `AnimationDesc::update`
/// answers: the part of the step beyond the end of the last loop, or `delta` when no loop is left.
float advancePlay(float& time, std::int32_t& loopCount, float duration, float speed, float delta) noexcept;
/// The length of the span of `animation` from `offset` for `duration` seconds (below 0: to the end).
/// Raises "Invalid span of animation '<id>': ..." when it is not a number or negative, or the offset
/// is NaN or beyond the animation's length (also with a duration of 0 or more).
float playSpan(const Animation& animation, float offset, float duration);

} // namespace velk::gfx::animation
