// Model crowds (module velk.gfx.model): many animated copies of one `Model`, posed and drawn from
// flat arrays.
//
// A `ModelInstance` with its `AnimationController` is a full scene object: its own node tree, bone
// maps and animation records, every field editable between frames. That costs memory a frame must
// read: beyond a thousand or so copies the instances no longer stay in the caches. A crowd keeps
// only what a copy's frame needs (its play state, its sampling cursors, its node global transforms,
// its bone matrices and its world transform) in arrays shared by all its members, and one copy of
// everything else: the skeleton as parent indices in walk order, the rest poses, the inverse bind
// poses, the parts. Meshes, materials and keyframe lists stay shared with the model.
//
// Rules:
// - A crowd takes the model's nodes, parts and animations as they are when it is made; later changes
//   to the model's node tree do not reach it. It holds the model, so meshes, materials, textures and
//   keyframe lists stay alive.
// - A member plays at most one animation at a time, in a span with loops and a speed exactly as an
//   `AnimationController` plays a descriptor (no transitions and no queue), and poses, transforms and
//   bone matrices come out bit for bit as an instance of the model posed by such a controller gives
//   them. A member that plays nothing stands in the model's rest pose, and so does one whose play had
//   no loops to play (a loop count of 0); a finished play holds its end.
//   Nodes the playing animation does not move stand in their rest pose (an instance's nodes keep the
//   pose an earlier animation left them in). A node animation without keys moves nothing, as for an
//   instance (which leaves it out when it copies the model's animations): a keyed one of the same node
//   still poses it, wherever the one without keys stands.
// - `update` advances, poses and computes the transforms of one member or of all; `update(delta)`
//   spreads the members over up to `threadCount()` threads (oneTBB's workers, shared by the whole
//   process), each member posed wholly by one thread, so the results are the same bits at any count.
//   A crowd is called from one thread at a time: the threads of its update are its own business.
// - `getRenderables` hands the batch the enabled parts of every member (members in order, parts in
//   the model's walk order), `member(i)` those of one member. The batch copies the bone matrices and
//   holds the meshes and materials, so its items stay valid until it ends even when the crowd goes
//   away first.
// - Member indexes are checked (`velk::RangeError`); an unknown animation id raises
//   "Unknown animation: <id>". Updating allocates nothing, and handing items over allocates nothing
//   once the batch's list has room (after a frame of that size); only `add`, `reserve` and
//   `setThreadCount` allocate (the first update spread over threads starts the library's workers).
// - A crowd is neither copied nor moved (its members' providers point to it): hold it by pointer.
//
// Use:
//
//     ModelCrowd crowd(model);
//     for (int i = 0; i < 1000; ++i) {
//         const std::size_t m = crowd.add(math::Mat4::translation(float(i), 0.0f, 0.0f));
//         crowd.animate(m, "run_1h");
//         crowd.update(m, 0.013f * float(i)); // each at its own phase
//     }
//     crowd.setThreadCount(4);                // optional: at most 4 threads (default: every core)
//     crowd.update(delta);                    // every frame: all members
//     batch.render(crowd);
#pragma once

#include "velk/gfx/animation.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/renderable.h"
#include "velk/math.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::gfx::model {

class ModelCrowd final : public renderable::IRenderableProvider {
public:
    /// One member as a renderable provider of its own, for game loops that update and hand over
    /// each member in turn. Valid until the crowd adds another member or is destroyed.
    class Member final : public renderable::IRenderableProvider {
    public:
        Member(ModelCrowd& crowd, std::size_t index) noexcept : crowd_(&crowd), index_(index) {}
        void getRenderables(renderable::RenderableList& renderables) override;
        std::size_t index() const noexcept { return index_; }

    private:
        ModelCrowd* crowd_;
        std::size_t index_;
    };

    /// Takes the skeleton, rest pose, enabled parts and animations of `model`, which must not be null.
    /// Raises `velk::Exception` when a skinned part's bone names no node of the model ("can't find
    /// node with id: <id>", or "bone <i> of node '<id>' has no node: ..." for a node destroyed) or an
    /// enabled part has no mesh ("a part of node '<id>' has no mesh part").
    explicit ModelCrowd(std::shared_ptr<const Model> model);
    ModelCrowd(const ModelCrowd&) = delete;
    ModelCrowd& operator=(const ModelCrowd&) = delete;
    ~ModelCrowd() override;

    /// A new member placed at `transform`, playing nothing (the rest pose); answers its index.
    std::size_t add(const math::Mat4& transform = math::Mat4::identity());
    /// Room for `members` members without allocating.
    void reserve(std::size_t members);
    std::size_t size() const noexcept { return transforms_.size(); }

    /// Plays the animation `id` on `member` over the span from `offset` for `duration` seconds (below
    /// 0: to the end), `loopCount` times (below 0: for ever) at `speed` (below 0: backwards, from the
    /// span's end), from the span's start; an empty id stops it (the rest pose), and a `loopCount` of
    /// 0 poses nothing (the rest pose too). Raises "Unknown animation: <id>", or the controller's
    /// message for a span that is not a number or negative or that starts beyond the animation; the
    /// member then plays on as before.
    void animate(std::size_t member, std::string_view id, float offset = 0.0f, float duration = -1.0f,
                 std::int32_t loopCount = -1, float speed = 1.0f);
    /// Whether `member` plays an animation that has loops left.
    bool isPlaying(std::size_t member) const;
    /// Seconds into the member's span, as an `AnimationDesc`'s `time`.
    float time(std::size_t member) const;

    /// Advances `member`'s play by `delta` seconds (a NaN or infinite step counts as 0), poses it and
    /// computes its node and bone matrices.
    void update(std::size_t member, float delta);
    /// `update` of every member, spread over up to `threadCount()` threads; returns when all are done.
    void update(float delta);
    /// How many threads `update(delta)` may use: 1 updates every member on the calling thread; 0, the
    /// default, as many as the process can run at once (its CPU affinity), which also caps any other
    /// count. The calling thread takes part. A crowd too small to gain is updated on the calling thread.
    void setThreadCount(std::size_t count);
    std::size_t threadCount() const noexcept { return threads_; }

    /// The member's world transform; set freely, it is applied when the member is drawn.
    math::Mat4& transform(std::size_t member);
    /// The member's node transforms relative to its root, node i being node `nodeIds()[i]`.
    std::span<const math::Mat4> globalTransforms(std::size_t member) const;
    /// The member's bone matrices, the bones of every skinned part one after another in walk order.
    std::span<const math::Mat4> bones(std::size_t member) const;
    /// Node ids in walk order: depth first, a node before its children, the roots in order.
    std::span<const std::string> nodeIds() const noexcept { return nodeIds_; }
    /// The index of the node `id` in `nodeIds()`, or -1.
    std::int32_t nodeIndex(std::string_view id) const noexcept;

    /// The provider of one member.
    Member& member(std::size_t index);
    /// Appends the items of every member: members in order, then parts in walk order.
    void getRenderables(renderable::RenderableList& renderables) override;
    /// Appends the items of one member.
    void getRenderables(std::size_t member, renderable::RenderableList& renderables);

    const std::shared_ptr<const Model> model;

private:
    struct Clip;
    struct Workers;
    struct Part {
        mesh::MeshPart meshPart; ///< an own copy, so edits to the model's do not reach it
        std::shared_ptr<material::Material> material;
        std::uint32_t node = 0;      ///< where a rigid part is placed
        std::uint32_t firstBone = 0; ///< into a member's bone matrices
        std::uint32_t boneCount = 0; ///< 0 for a rigid part
    };
    /// Where a member's play stands, as an `AnimationDesc`.
    struct Play {
        std::int32_t clip = -1; ///< into `clips_`; -1 plays nothing
        std::int32_t loopCount = 0;
        float speed = 0.0f, time = 0.0f, offset = 0.0f, duration = 0.0f;
        bool posed = false; ///< false for a play that had no loops to play: it poses nothing
    };

    /// Appends `node` and its subtree in walk order, and their nodes to `walk`.
    void addNode(const node::Node& node, std::int32_t parent, std::vector<const node::Node*>& walk);
    /// `step` of the members from `first` to before `last`.
    void stepRange(std::size_t first, std::size_t last, float delta);
    /// Advances the play of `member` (a valid index) by `delta`, then poses it.
    void step(std::size_t member, float delta);
    /// Computes the node and bone matrices of `member` (a valid index) from its play. Reads the
    /// crowd's shared arrays and writes only that member's, so members may be posed on different
    /// threads at once.
    void pose(std::size_t member);
    void appendItems(std::size_t member, renderable::RenderableList& renderables) const;
    void holdShared(renderable::RenderableList& renderables) const;

    // Shared by every member.
    std::vector<std::string> nodeIds_;
    std::vector<std::int32_t> parents_;        ///< per node; -1 for a root or a node not inheriting
    std::vector<math::Mat4> restLocals_;       ///< per node: its own translation, rotation and scale
    std::vector<math::Mat4> restGlobals_;      ///< per node: its global transform in the rest pose
    std::vector<animation::Transform> rests_;  ///< per node, for tracks that are empty
    std::vector<std::uint32_t> boneNodes_;     ///< per bone
    std::vector<math::Mat4> inverseBindPoses_; ///< per bone
    std::vector<Part> parts_;
    std::vector<std::shared_ptr<mesh::Mesh>> heldMeshes_;            ///< of the parts, each once
    std::vector<std::shared_ptr<material::Material>> heldMaterials_; ///< of the parts, each once
    std::vector<Clip> clips_;
    std::size_t maxCursors_ = 0; ///< the most sampling cursors a clip needs

    // Per member, in arrays of all members.
    std::vector<Play> plays_;
    std::vector<std::uint32_t> cursors_; ///< maxCursors_ per member
    std::vector<math::Mat4> globals_;    ///< a node count per member
    std::vector<math::Mat4> bones_;      ///< a bone count per member
    std::vector<math::Mat4> transforms_;
    std::vector<Member> members_;

    // Threads.
    std::size_t threads_ = 1;
    std::unique_ptr<Workers> workers_; ///< null with one thread
};

} // namespace velk::gfx::model
