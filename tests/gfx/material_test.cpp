// Materials: the per-thread type registry, attribute sets, material ids.
#include "support/message_of.h"
#include "velk/error.h"
#include "velk/gfx/material.h"
#include "velk/platform/gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;
using namespace velk::gfx::material;

// Runs `body` on a thread of its own (a fresh registry and material counter) and rethrows a fatal error.
template <class F>
void onFreshThread(F body) {
    // The body runs on its own thread, and messageOf turns a FatalError into its message. After
    // join the message is raised again on the calling thread, so a failure inside the body still
    // fails the test. kNothingRaised marks a body that raised nothing.
    std::string failure;
    std::thread thread([&] { failure = velk::test::messageOf<velk::FatalError>(body); });
    thread.join();
    if (failure != velk::test::kNothingRaised) velk::raiseAssert(failure);
}

TEST(AttributeRegistry, HoldsTheStartUpTypes) {
    onFreshThread([] {
        const std::vector<std::pair<const char*, std::uint64_t>> expected{
            {"diffuseTexture", TextureAttribute::Diffuse},
            {"cullface", IntAttribute::CullFace},
            {"depthStencil", DepthTestAttribute::Type},
            {"diffuseColor", ColorAttribute::Diffuse},
            {"specularColor", ColorAttribute::Specular},
            {"ambientColor", ColorAttribute::Ambient},
            {"emissiveColor", ColorAttribute::Emissive},
            {"reflectionColor", ColorAttribute::Reflection},
            {"ambientLightColor", ColorAttribute::AmbientLight},
            {"fogColor", ColorAttribute::Fog},
            {"blended", BlendingAttribute::Type}};
        // The start-up types take consecutive bits in the listed order: diffuseTexture is 1,
        // cullface 2, depthStencil 4, and so on up to blended at 1024.
        std::uint64_t bit = 1;
        for (const auto& [alias, type] : expected) {
            EXPECT_EQ(type, bit) << alias;
            EXPECT_EQ(Attribute::getAttributeType(alias), bit) << alias;
            bit <<= 1;
        }
        // That makes eleven registered types. TextureAttribute::Mask is the single diffuse texture
        // bit, and ColorAttribute::Mask is the seven colour bits added together: 8 + 16 + 32 + 64
        // + 128 + 256 + 512 = 1016.
        EXPECT_EQ(Attribute::registeredCount(), 11u);
        EXPECT_EQ(TextureAttribute::Mask, 1u);
        EXPECT_EQ(ColorAttribute::Mask, 1016u);
    });
}

TEST(AttributeRegistry, LookupAndRegistration) {
    onFreshThread([] {
        EXPECT_EQ(Attribute::getAttributeType("cullface"), 2u);
        EXPECT_EQ(Attribute::getAttributeType("fogColor"), 512u);
        // Lookup is by exact alias: "CullFace" differs in case from "cullface" and answers 0,
        // meaning no type.
        EXPECT_EQ(Attribute::getAttributeType("CullFace"), 0u);
        // Registering a known alias returns its existing bit and leaves the count at 11. A new
        // alias takes the next free bit, 2048 (bit 11).
        EXPECT_EQ(Attribute::registerAlias("cullface"), 2u);
        EXPECT_EQ(Attribute::registeredCount(), 11u);
        EXPECT_EQ(Attribute::registerAlias("shininess"), 2048u);
        EXPECT_EQ(Attribute::registeredCount(), 12u);
        EXPECT_EQ(Attribute::getAttributeAlias(8), "diffuseColor");
        // 12 is 4 | 8 and answers depthStencil, the alias of its lower bit. Zero and an
        // unregistered bit answer nullopt.
        EXPECT_EQ(Attribute::getAttributeAlias(12), "depthStencil");
        EXPECT_EQ(Attribute::getAttributeAlias(0), std::nullopt);
        EXPECT_EQ(Attribute::getAttributeAlias(1u << 20), std::nullopt);
    });
    // Registrations stay on their thread.
    onFreshThread([] { EXPECT_EQ(Attribute::getAttributeType("shininess"), 0u); });
}

TEST(AttributeRegistry, HoldsSixtyFourAliasesAndRefusesMore) {
    onFreshThread([] {
        // Bits 11 to 63 fill the remaining 53 places, each alias getting 1 << i, so the registry
        // ends full at 64.
        for (int i = 11; i < 64; ++i)
            EXPECT_EQ(Attribute::registerAlias("extra" + std::to_string(i)), std::uint64_t{1} << i);
        // The top bit is a registered type like any other: asking again answers it, adds nothing.
        EXPECT_EQ(Attribute::registerAlias("extra63"), std::uint64_t{1} << 63);
        EXPECT_EQ(Attribute::registeredCount(), 64u);
        EXPECT_EQ(Attribute::getAttributeAlias(std::uint64_t{1} << 63), "extra63");
        // A 65th alias fails an assertion and leaves the count unchanged.
        EXPECT_THROW(Attribute::registerAlias("one too many"), velk::AssertError);
        EXPECT_EQ(Attribute::registeredCount(), 64u);
    });
}

TEST(Attribute, TypeBitIsTheIndexOfItsBit) {
    // With one bit set, typeBit gives its index: 4 gives 2 and 1 << 63 gives 63. With no bit set
    // it answers 64, one past the last index.
    EXPECT_EQ(IntAttribute(4, 1).typeBit(), 2);
    EXPECT_EQ(IntAttribute(std::uint64_t{1} << 63, 1).typeBit(), 63);
    EXPECT_EQ(IntAttribute(0, 1).typeBit(), 64);
}

TEST(Attributes, SetAppendsOrReplaces) {
    Material material("m");
    auto first = TextureAttribute::createDiffuse(nullptr);
    auto second = TextureAttribute::createDiffuse(nullptr);
    material.set(first);
    EXPECT_TRUE(material.sorted());
    // A second attribute of a type already present replaces the first in place, so the mask stays
    // 1 and only `second` remains.
    material.set(second);
    EXPECT_EQ(material.mask(), 1u);
    EXPECT_THAT(material.attributes(), ElementsAre(second));
    EXPECT_TRUE(material.sorted());
    material.set(ColorAttribute::createDiffuse(velk::color::Color::red()));
    // Diffuse colour adds its bit: 1 | 8 = 9.
    EXPECT_EQ(material.mask(), 9u);
    EXPECT_EQ(material.attributes().size(), 2u);
}

TEST(Attributes, HasAndIndexOf) {
    Material material("m");
    EXPECT_FALSE(material.has(0));
    material.set(TextureAttribute::createDiffuse(nullptr));
    material.set(IntAttribute::createCullFace(GL_BACK));
    // has(3) holds with both bits 1 and 2 set. indexOf needs the type of one stored attribute, so
    // the combined 3 answers -1.
    EXPECT_TRUE(material.has(3));
    EXPECT_EQ(material.indexOf(3), -1);
    EXPECT_EQ(material.indexOf(1), 0);
    EXPECT_EQ(material.indexOf(2), 1);
    // enable sets the bit without storing an attribute, so has(4) holds while indexOf and get find
    // nothing.
    material.enable(DepthTestAttribute::Type);
    EXPECT_TRUE(material.has(4));
    EXPECT_EQ(material.indexOf(4), -1);
    EXPECT_EQ(material.get<DepthTestAttribute>(4), nullptr);
}

TEST(Attributes, GetAnswersOnlyTheRequestedKind) {
    Material material("m");
    material.set(ColorAttribute::createAmbient(velk::color::Color::blue()));
    // get matches both the type bit and the attribute kind: a TextureAttribute lookup on the
    // ambient colour bit gives nullptr.
    EXPECT_EQ(material.get<TextureAttribute>(ColorAttribute::Ambient), nullptr);
    const ColorAttribute* colour = material.get<ColorAttribute>(ColorAttribute::Ambient);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->color, velk::color::Color::blue());
    EXPECT_EQ(material.get<ColorAttribute>(ColorAttribute::Diffuse), nullptr);
}

TEST(Attributes, DisableRemovesTheAttributeSoSetDoesNotDuplicateIt) {
    Material material("m");
    material.set(TextureAttribute::createDiffuse(nullptr));
    material.set(IntAttribute::createCullFace(GL_BACK));
    // disable drops the attribute and clears its bit (3 becomes 2). Setting it again appends it
    // after the cull face, at index 1.
    material.disable(TextureAttribute::Diffuse);
    EXPECT_EQ(material.mask(), 2u);
    EXPECT_EQ(material.indexOf(TextureAttribute::Diffuse), -1);
    EXPECT_EQ(material.attributes().size(), 1u);
    material.set(TextureAttribute::createDiffuse(nullptr));
    EXPECT_EQ(material.attributes().size(), 2u);
    EXPECT_EQ(material.indexOf(TextureAttribute::Diffuse), 1);
    EXPECT_EQ(material.mask(), 3u);
}

TEST(Attributes, SettingNullFailsAnAssertion) {
    Material material("m");
    EXPECT_THROW(material.set(nullptr), velk::AssertError);
}

TEST(Material, IdsCountPerThread) {
    onFreshThread([] {
        // Unnamed materials take mtl_N from a per-thread counter. A named one keeps its name and
        // does not advance the counter, and an Environment draws from the same counter.
        Material first;
        Material named("named");
        Material second;
        Environment environment;
        EXPECT_EQ(first.id, "mtl_1");
        EXPECT_EQ(named.id, "named");
        EXPECT_EQ(second.id, "mtl_2");
        EXPECT_EQ(environment.id, "mtl_3");
    });
    // A new thread counts from 1 again.
    onFreshThread([] { EXPECT_EQ(Material().id, "mtl_1"); });
}

} // namespace
