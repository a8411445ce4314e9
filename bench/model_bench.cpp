// Recomputing a model instance's transforms every frame (`ModelInstance::calculateTransforms`: local
// and global transforms of every node, then every bone matrix), beside a reference that does the same
// matrix products over flat arrays in one plain loop (parents stored before children). The difference
// is the cost of the tree: the walk through shared nodes and parts and the bone-map checks.
//
// The instance has 64 nodes: a root and three chains of 21 nodes each, plus two skinned parts on the
// root, one of 12 bones and one of 52, so 64 bone matrices per call.
//
//   InstanceTransforms/velk, /reference  each side alone, per call;
//   InstanceTransforms/ratio             both alternating; counters in ns per node and velk ÷ reference.
#include "velk/gfx/model_instance.h"

#include "paired.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using velk::gfx::model::Model;
using velk::gfx::model::ModelInstance;
using velk::gfx::node::BoneMap;
using velk::gfx::node::Node;
using velk::gfx::node::NodePart;
using velk::math::Mat4;
using velk::math::Quat;
using velk::math::Vec3;

constexpr int kChains = 3;
constexpr int kChainLength = 21;
constexpr int kNodes = 1 + kChains * kChainLength;
constexpr int kSmallPart = 12;

Vec3 translationOf(int i) { return {0.1f * static_cast<float>(i % 7), 0.5f, 0.01f * static_cast<float>(i)}; }
Quat rotationOf(int i) { return Quat::fromAxisRad(0.3f, 1.0f, 0.2f, 0.05f * static_cast<float>(i)); }
Vec3 scaleOf(int i) { return {1.0f, 1.0f + 0.001f * static_cast<float>(i), 1.0f}; }
Mat4 inverseBindOf(int i) { return Mat4::translation(0.0f, -0.5f * static_cast<float>(i), 0.0f); }

/// The same skeleton as flat arrays: node i's parent index (-1 for the root), in parent-first order.
struct FlatSkeleton {
    std::vector<int> parent;
    std::vector<Vec3> translation, scale;
    std::vector<Quat> rotation;
    std::vector<Mat4> local, global, inverseBind, bones;
    std::vector<int> boneNode;
};

std::shared_ptr<Model> makeModel(FlatSkeleton& flat) {
    auto model = std::make_shared<Model>();
    auto root = std::make_shared<Node>("n0");
    std::vector<std::shared_ptr<Node>> all{root};
    flat.parent.push_back(-1);
    for (int c = 0; c < kChains; ++c) {
        std::shared_ptr<Node> previous = root;
        int previousIndex = 0;
        for (int k = 0; k < kChainLength; ++k) {
            auto node = std::make_shared<Node>("n" + std::to_string(all.size()));
            previous->addChild(node);
            flat.parent.push_back(previousIndex);
            previousIndex = static_cast<int>(all.size());
            all.push_back(node);
            previous = node;
        }
    }
    for (int i = 0; i < kNodes; ++i) {
        all[i]->translation = translationOf(i);
        all[i]->rotation = rotationOf(i);
        all[i]->scale = scaleOf(i);
        flat.translation.push_back(translationOf(i));
        flat.rotation.push_back(rotationOf(i));
        flat.scale.push_back(scaleOf(i));
    }
    // Two skinned parts: bones 0..11 and 12..63, bone b moved by node (b * 5) % 64.
    for (auto [first, last] : {std::pair{0, kSmallPart}, std::pair{kSmallPart, kNodes}}) {
        auto part = std::make_shared<NodePart>();
        part->invBoneBindTransforms = std::make_unique<BoneMap>(true, last - first);
        for (int b = first; b < last; ++b) {
            const int node = (b * 5) % kNodes;
            part->invBoneBindTransforms->put(all[node], inverseBindOf(b));
            flat.boneNode.push_back(node);
            flat.inverseBind.push_back(inverseBindOf(b));
        }
        root->parts.push_back(part);
    }
    flat.local.resize(kNodes);
    flat.global.resize(kNodes);
    flat.bones.resize(kNodes);
    model->nodes.push_back(root);
    return model;
}

void referenceTransforms(FlatSkeleton& s) {
    for (std::size_t i = 0; i < s.parent.size(); ++i) {
        const Vec3& t = s.translation[i];
        const Quat& q = s.rotation[i];
        const Vec3& sc = s.scale[i];
        s.local[i].setTranslationRotationScale(t.x, t.y, t.z, q.x, q.y, q.z, q.w, sc.x, sc.y, sc.z);
        s.global[i] =
            s.parent[i] < 0 ? s.local[i] : s.global[static_cast<std::size_t>(s.parent[i])] * s.local[i];
    }
    for (std::size_t b = 0; b < s.bones.size(); ++b)
        s.bones[b] = s.global[static_cast<std::size_t>(s.boneNode[b])] * s.inverseBind[b];
}

struct Fixture {
    FlatSkeleton flat;
    std::shared_ptr<Model> model = makeModel(flat);
    ModelInstance instance{model};
};

void InstanceTransformsVelk(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.instance.calculateTransforms();
        benchmark::DoNotOptimize(f.instance.nodes[0]->parts[1]->bones.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(kNodes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(InstanceTransformsVelk)->Name("InstanceTransforms/velk");

void InstanceTransformsReference(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        referenceTransforms(f.flat);
        benchmark::DoNotOptimize(f.flat.bones.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(kNodes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(InstanceTransformsReference)->Name("InstanceTransforms/reference");

void InstanceTransformsRatio(benchmark::State& state) {
    Fixture f;
    // Both sides compute the same bone matrices.
    f.instance.calculateTransforms();
    referenceTransforms(f.flat);
    const auto& small = f.instance.nodes[0]->parts[0]->bones;
    const auto& large = f.instance.nodes[0]->parts[1]->bones;
    for (int b = 0; b < kNodes; ++b) {
        const Mat4& mine = b < kSmallPart ? small[b] : large[b - kSmallPart];
        if (!(mine == f.flat.bones[b])) {
            state.SkipWithError("velk and reference bone matrices differ");
            return;
        }
    }
    velk::bench::runPaired(
        state, kNodes, "reference",
        [&] {
            f.instance.calculateTransforms();
            benchmark::ClobberMemory();
        },
        [&] {
            referenceTransforms(f.flat);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(InstanceTransformsRatio)->Name("InstanceTransforms/ratio");

} // namespace
