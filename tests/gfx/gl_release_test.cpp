// Owners of OpenGL names delete them, against the recording GL table: each name once, when the owner
// is destroyed or disposed; a moved-from owner deletes nothing; without loaded entry points nothing is
// deleted and nothing fails; a model takes its meshes and textures with it.
#include "velk/gfx/buffers.h"
#include "velk/gfx/material.h"
#include "velk/gfx/mesh.h"
#include "velk/gfx/model.h"
#include "velk/gfx/model_loader.h"
#include "velk/gfx/shader.h"
#include "velk/gfx/texture.h"

#include "gfx/fake_program.h"
#include "support/recording_gl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace gl = velk::platform::gl;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;
using velk::gfx::buffers::IndexBuffer;
using velk::gfx::buffers::VertexAttribute;
using velk::gfx::buffers::VertexAttributes;
using velk::gfx::buffers::VertexBuffer;
using velk::gfx::mesh::Mesh;
using velk::gfx::shader::ShaderProgram;
using velk::gfx::texture::Texture2D;
using velk::test::FakeProgram;
using velk::test::RecordingGl;

// Every name the code under test makes and deletes, as "<kind> <name>".
struct NameLedger {
    // Entries read like "buffer 3"; the tests compare deleted with made without order, so a name
    // deleted twice or not at all breaks the match.
    std::vector<std::string> made;
    std::vector<std::string> deleted;

    void install(RecordingGl& gl) {
        // gen makes one generator per kind; generateIds fills out with fresh names before they are
        // recorded.
        auto gen = [this, &gl](const char* kind) {
            return [this, &gl, kind](GLsizei n, GLuint* out) {
                gl.generateIds(n, out);
                // The parentheses start the concatenation from a std::string; kind + " " alone
                // would add two character pointers.
                for (GLsizei i = 0; i < n; ++i) made.push_back(kind + (" " + std::to_string(out[i])));
            };
        };
        auto del = [this](const char* kind) {
            // Deletes are only recorded; nothing is forwarded.
            return [this, kind](GLsizei n, const GLuint* names) {
                for (GLsizei i = 0; i < n; ++i) deleted.push_back(kind + (" " + std::to_string(names[i])));
            };
        };
        gl.on().glGenBuffers = gen("buffer");
        gl.on().glGenVertexArrays = gen("vertex array");
        gl.on().glGenTextures = gen("texture");
        gl.on().glDeleteBuffers = del("buffer");
        gl.on().glDeleteVertexArrays = del("vertex array");
        gl.on().glDeleteTextures = del("texture");
        // Shaders and programs come one name at a time from nextId rather than as an array.
        gl.on().glCreateShader = [this, &gl](GLenum) {
            const GLuint name = gl.nextId();
            made.push_back("shader " + std::to_string(name));
            return name;
        };
        gl.on().glCreateProgram = [this, &gl]() {
            const GLuint name = gl.nextId();
            made.push_back("program " + std::to_string(name));
            return name;
        };
        gl.on().glDeleteShader = [this](GLuint name) { deleted.push_back("shader " + std::to_string(name)); };
        gl.on().glDeleteProgram = [this](GLuint name) {
            deleted.push_back("program " + std::to_string(name));
        };
    }
};

// A new shared layout per call; owners built from it take it as a shared_ptr to const.
std::shared_ptr<const VertexAttributes> layout() {
    return std::make_shared<const VertexAttributes>(
        VertexAttributes{VertexAttribute::position(), VertexAttribute::normal()});
}

// One owner type each: how to make one under a recording table.
struct VertexBufferOwner {
    // Each make returns by value, so every owner type must be movable, and Made is taken from this
    // return type.
    static VertexBuffer make() { return VertexBuffer(true, 4, layout()); }
};
struct IndexBufferOwner {
    static IndexBuffer make() { return IndexBuffer(true, 6); }
};
struct MeshOwner {
    static Mesh make() { return Mesh(true, 4, 6, layout()); }
};
struct TextureOwner {
    static Texture2D make() { return Texture2D(GL_TEXTURE_2D); }
};
struct ProgramOwner {
    static ShaderProgram make() { return ShaderProgram("vertex", "fragment"); }
};

template <class Owner>
class GlRelease : public testing::Test {
protected:
    GlRelease() {
        // The ledger and FakeProgram set different entry points, so neither install overrides the
        // other.
        ledger.install(gl);
        program.install(gl); // lets programs compile and link
    }
    using Made = decltype(Owner::make());

    // Declared before the ledger and program so it exists when the constructor body installs into
    // it.
    RecordingGl gl;
    NameLedger ledger;
    FakeProgram program;
};

using Owners = testing::Types<VertexBufferOwner, IndexBufferOwner, MeshOwner, TextureOwner, ProgramOwner>;
class OwnerNames {
public:
    // Each type in Owners reaches exactly one branch; the returned string names the typed test.
    template <class T>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<T, VertexBufferOwner>) return "VertexBuffer";
        if constexpr (std::is_same_v<T, IndexBufferOwner>) return "IndexBuffer";
        if constexpr (std::is_same_v<T, MeshOwner>) return "Mesh";
        if constexpr (std::is_same_v<T, TextureOwner>) return "Texture2D";
        if constexpr (std::is_same_v<T, ProgramOwner>) return "ShaderProgram";
    }
};
TYPED_TEST_SUITE(GlRelease, Owners, OwnerNames);

TYPED_TEST(GlRelease, DestroyingDeletesEveryNameOnce) {
    { const auto owner = TypeParam::make(); }
    // An empty ledger would make the match below pass trivially.
    EXPECT_THAT(this->ledger.made, testing::Not(IsEmpty()));
    EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(this->ledger.made));
}

TYPED_TEST(GlRelease, DisposeDeletesEarlyAndOnlyOnce) {
    {
        auto owner = TypeParam::make();
        owner.dispose();
        EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(this->ledger.made));
        // The second dispose, and the destructor after it, must add nothing to deleted.
        owner.dispose();
    }
    EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(this->ledger.made));
}

TYPED_TEST(GlRelease, AMovedFromOwnerOwnsNothing) {
    // An optional lets the target be move-constructed inside the block and destroyed at a chosen
    // point.
    std::optional<typename TestFixture::Made> target;
    {
        auto source = TypeParam::make();
        target.emplace(std::move(source));
    }
    // The moved-from source was destroyed at the end of the block yet deleted nothing.
    EXPECT_THAT(this->ledger.deleted, IsEmpty());
    target.reset();
    EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(this->ledger.made));
}

TYPED_TEST(GlRelease, MoveAssignmentReleasesWhatTheTargetOwned) {
    auto target = TypeParam::make();
    // Taken before the source is made, so it holds only the target's names.
    const std::vector<std::string> targetNames = this->ledger.made;
    {
        auto source = TypeParam::make();
        target = std::move(source);
        // Move assignment deletes the target's former names at once, not later.
        EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(targetNames));
    }
    EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(targetNames));
    { const auto gone = std::move(target); }
    EXPECT_THAT(this->ledger.deleted, UnorderedElementsAreArray(this->ledger.made));
}

TYPED_TEST(GlRelease, WithoutEntryPointsNothingIsDeletedAndNothingFails) {
    // One made under a recording table that is gone when it is destroyed (as after the window library
    // has terminated), one made and destroyed under a table that lacks the delete entry points.
    std::optional<typename TestFixture::Made> orphan;
    {
        RecordingGl inner;
        // Only FakeProgram is installed on inner, so a program compiles there but the ledger
        // records none of the orphan's names.
        this->program.install(inner);
        orphan.emplace(TypeParam::make());
    }
    // A copy of the current table with just the five delete entry points replaced by those of
    // Table::missing.
    gl::Table partial = gl::current();
    const gl::Table missing = gl::Table::missing();
    partial.glDeleteBuffers = missing.glDeleteBuffers;
    partial.glDeleteVertexArrays = missing.glDeleteVertexArrays;
    partial.glDeleteTextures = missing.glDeleteTextures;
    partial.glDeleteShader = missing.glDeleteShader;
    partial.glDeleteProgram = missing.glDeleteProgram;
    const gl::Table* outer = gl::install(&partial);
    { const auto owner = TypeParam::make(); }
    gl::install(nullptr); // no table at all
    orphan.reset();
    gl::install(outer);
    // The owner made under partial still recorded its names through the ledger's generate and
    // create entry points.
    EXPECT_THAT(this->ledger.made, testing::Not(IsEmpty()));
    EXPECT_THAT(this->ledger.deleted, IsEmpty());
}

TEST(ModelRelease, AModelDeletesTheNamesOfItsMeshesAndTexturesWithIt) {
    RecordingGl gl;
    NameLedger ledger;
    ledger.install(gl);
    {
        auto model = std::make_shared<velk::gfx::model::Model>();
        model->load(
            velk::gfx::modelloader::loadModelData(VELK_SOURCE_DIR "/tests/gfx/data/scene/rigid.g3dj"));
        EXPECT_THAT(ledger.made, testing::Contains(testing::StartsWith("texture ")));
        EXPECT_THAT(ledger.made, testing::Contains(testing::StartsWith("vertex array ")));
        // Nothing is deleted while the model lives.
        EXPECT_THAT(ledger.deleted, IsEmpty());
    }
    // Dropping the model deletes every name its meshes and textures made, each once.
    EXPECT_THAT(ledger.deleted, UnorderedElementsAreArray(ledger.made));
}

} // namespace
