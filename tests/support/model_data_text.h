// Every field of a `ModelData` as text, floats as their bit patterns (so -0, NaN and the last bit
// count): two loads gave the same records exactly when their texts are equal, and a difference shows
// where. Used by the loader's tests (a kept parser against a fresh one) and by the loading benchmark
// (every reader it times builds the same records).
#pragma once

#include "velk/gfx/model_loader.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velk::test {

// Writes a whole model as one string, one record per line, in the order the model stores its
// records.
class ModelDataText {
public:
    // A fresh builder per call, so `text_` always starts empty.
    static std::string of(const gfx::modelloader::ModelData& model) {
        ModelDataText out;
        out.model(model);
        return std::move(out.text_);
    }

private:
    void line(const std::string& what) { text_ += what + "\n"; }
    void number(float value) {
        char bits[16];
        // A space and eight hex digits of the float's bits, e.g. 1.0f gives " 3f800000". The
        // 16-byte buffer holds these nine characters and the terminator.
        std::snprintf(bits, sizeof bits, " %08x", static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
        text_ += bits;
    }
    // The fold expression calls `number` left to right, so values appear in argument order after
    // the label.
    template <class... Floats>
    void numbers(const char* label, Floats... values) {
        text_ += label;
        (number(values), ...);
        text_ += "\n";
    }

    void model(const gfx::modelloader::ModelData& model) {
        line("id " + model.id + " path " + model.path);
        for (const auto& mesh : model.meshes) {
            line("mesh " + mesh.id);
            for (const auto& a : mesh.attributes)
                line("  attribute " + a.alias + " usage " + std::to_string(a.usage) + " unit " +
                     std::to_string(a.unit) + " components " + std::to_string(a.numComponents) + " offset " +
                     std::to_string(a.offset));
            text_ += "  vertices";
            for (float v : mesh.vertices) number(v);
            text_ += "\n";
            for (const auto& part : mesh.parts) {
                text_ += "  part " + part.id + " type " + std::to_string(part.primitiveType) + " indices";
                // Indices are signed 16-bit and printed in decimal, so a value above 32767 in the
                // source shows as negative.
                for (int16_t i : part.indices) text_ += " " + std::to_string(i);
                text_ += "\n";
            }
        }
        for (const auto& material : model.materials) {
            line("material " + material.id + " type " + std::to_string(static_cast<int>(material.type)));
            // The five colours always appear in this fixed order. An absent one writes "no
            // colour", so present and absent colours differ and the lines after them stay aligned.
            for (const auto* colour : {&material.diffuse, &material.ambient, &material.emissive,
                                       &material.specular, &material.reflection}) {
                if (*colour)
                    numbers("  colour", (*colour)->r, (*colour)->g, (*colour)->b);
                else
                    line("  no colour");
            }
            numbers("  shininess, opacity", material.shininess, material.opacity);
            for (const auto& texture : material.textures) {
                line("  texture " + texture.id + " file " + texture.fileName + " usage " +
                     std::to_string(texture.usage));
                numbers("   uv", texture.uvTranslation.x, texture.uvTranslation.y, texture.uvScaling.x,
                        texture.uvScaling.y);
            }
        }
        // Top-level nodes start at depth 0; `node` recurses into the children.
        for (const auto& node : model.nodes) this->node(node, 0);
        for (const auto& animation : model.animations) {
            line("animation " + animation.id);
            for (const auto& track : animation.nodeAnimations) {
                line(" node " + track.nodeId);
                // Translation, rotation and scaling keys are written as three separate runs, each
                // in stored order, with keytime first.
                for (const auto& k : track.translation)
                    numbers("  t", k.keytime, k.value.x, k.value.y, k.value.z);
                for (const auto& k : track.rotation)
                    numbers("  r", k.keytime, k.value.x, k.value.y, k.value.z, k.value.w);
                for (const auto& k : track.scaling)
                    numbers("  s", k.keytime, k.value.x, k.value.y, k.value.z);
            }
        }
    }

    void node(const gfx::modelloader::ModelNode& node, int depth) {
        // One space per depth level. The "  trs" line is not indented, so only the node, part and
        // bone lines show the depth.
        const std::string indent(static_cast<std::size_t>(depth), ' ');
        line(indent + "node " + node.id + " mesh " + node.meshId);
        numbers("  trs", node.translation.x, node.translation.y, node.translation.z, node.rotation.x,
                node.rotation.y, node.rotation.z, node.rotation.w, node.scale.x, node.scale.y, node.scale.z);
        for (const auto& part : node.parts) {
            line(indent + " part " + part.meshPartId + " material " + part.materialId + " extra " +
                 std::to_string(part.extra.size()));
            if (!part.bones) {
                line(indent + "  no bones");
                continue;
            }
            // Both size and capacity are written, so equal bones with different capacities still
            // give different texts.
            line(indent + "  bones " + std::to_string(part.bones->size) + " of " +
                 std::to_string(part.bones->capacity()));
            // Only the first `size` entries are written; `keys` and `values` are read at the same
            // index.
            for (std::int32_t b = 0; b < part.bones->size; ++b) {
                text_ += indent + "  " + part.bones->keys[static_cast<std::size_t>(b)];
                for (float m : part.bones->values[static_cast<std::size_t>(b)].m) number(m);
                text_ += "\n";
            }
        }
        // Children come after all of the node's parts, one level deeper.
        for (const auto& child : node.children) this->node(child, depth + 1);
    }

    std::string text_;
};

} // namespace velk::test
