// A small animated model for the controller tests: a root with children "a", "b" and "c" resting at
// (10, 0, 0), (0, 10, 0) and (0, 0, 10), and three animations that move them along straight lines.
//
//   "walk" (1 s): a from (0, 0, 0) to (1, 0, 0); b from (0, 0, 0) to (0, 1, 0)
//   "run"  (1 s): b from (0, 2, 0) to (0, 4, 0); c from (0, 0, 0) to (0, 0, 1)
//   "long" (2 s): a from (0, 0, 0) to (2, 0, 0)
//
// So at time t a node's position reads the time straight off: walk a.x = t, run b.y = 2 + 2t, and so on.
#pragma once

#include "velk/gfx/animation_controller.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_instance.h"
#include "velk/gfx/node.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::test {

struct AnimatedModel {
    std::shared_ptr<gfx::model::Model> model = std::make_shared<gfx::model::Model>();
    std::shared_ptr<gfx::model::ModelInstance> instance;

    AnimatedModel() {
        using gfx::node::Node;
        auto root = std::make_shared<Node>("root");
        auto child = [&](const char* id, math::Vec3 rest) {
            auto node = std::make_shared<Node>(id);
            node->translation = rest;
            root->addChild(node);
            return node;
        };
        auto a = child("a", {10, 0, 0});
        auto b = child("b", {0, 10, 0});
        auto c = child("c", {0, 0, 10});
        model->nodes.push_back(root);
        model->animations.push_back(animation(
            "walk", 1.0f, {line(a, {0, 0, 0}, {1, 0, 0}, 1.0f), line(b, {0, 0, 0}, {0, 1, 0}, 1.0f)}));
        model->animations.push_back(animation(
            "run", 1.0f, {line(b, {0, 2, 0}, {0, 4, 0}, 1.0f), line(c, {0, 0, 0}, {0, 0, 1}, 1.0f)}));
        model->animations.push_back(animation("long", 2.0f, {line(a, {0, 0, 0}, {2, 0, 0}, 2.0f)}));
        model->calculateTransforms();
        instance = std::make_shared<gfx::model::ModelInstance>(model);
    }

    static gfx::animation::NodeAnimation line(const std::shared_ptr<gfx::node::Node>& node, math::Vec3 from,
                                              math::Vec3 to, float seconds) {
        using Keys = std::vector<gfx::animation::NodeKeyframe<math::Vec3>>;
        gfx::animation::NodeAnimation nodeAnimation;
        nodeAnimation.node = node;
        nodeAnimation.translation = std::make_shared<const Keys>(Keys{{0.0f, from}, {seconds, to}});
        return nodeAnimation;
    }

    static std::shared_ptr<gfx::animation::Animation>
    animation(const char* id, float duration, std::vector<gfx::animation::NodeAnimation> nodeAnimations) {
        auto result = std::make_shared<gfx::animation::Animation>();
        result->id = id;
        result->duration = duration;
        result->nodeAnimations = std::move(nodeAnimations);
        return result;
    }

    gfx::node::Node& node(const std::string& id) const {
        return *gfx::node::getNode(instance->nodes, id, true, false);
    }
    /// The translation of the node's local transform, as posed.
    math::Vec3 position(const std::string& id) const {
        const auto& m = node(id).localTransform.m;
        return {m[12], m[13], m[14]};
    }
    std::shared_ptr<gfx::animation::Animation> get(const std::string& id) const {
        return instance->getAnimation(id, false);
    }
};

} // namespace velk::test
