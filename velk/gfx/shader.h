// Shader programs (module velk.gfx.shader).
//
// `ShaderProgram` compiles and links one GLSL vertex-and-fragment program when it is constructed,
// keeps a readable log of what failed, and caches attribute and uniform locations by name.
//
// A program owns its GL program and shader objects and deletes them when it is destroyed, or earlier
// by `dispose`; a failed compile or link deletes what it made at once. A moved-from program owns
// nothing. Nothing is deleted while no entry-point table is loaded (`gl::isLoaded`): in tests without
// GL, or after the engine has terminated the window library and with it the context.
//
// Use:
//
//     ShaderProgram program(vertexSource, fragmentSource);
//     if (!program.isCompiled()) raiseAssert(program.log()); // the compiler's own words
#pragma once

#include "velk/math.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::gfx::shader {

/// Put in front of every vertex shader source at construction when non-empty (after the source's
/// "#version" line when it has one, which only white space and comments may precede). Per thread.
inline thread_local std::string prependVertexCode;
/// The same for fragment shader sources. Per thread.
inline thread_local std::string prependFragmentCode;
/// Whether a by-name uniform lookup that finds no uniform raises. Per thread.
inline thread_local bool pedantic = true;

/// Shader input names of the standard vertex attributes.
inline constexpr std::string_view positionAttribute = "a_position";
inline constexpr std::string_view normalAttribute = "a_normal";
inline constexpr std::string_view colorAttribute = "a_color";
inline constexpr std::string_view texCoordAttribute = "a_texCoord"; ///< followed by the unit
inline constexpr std::string_view tangentAttribute = "a_tangent";
inline constexpr std::string_view binormalAttribute = "a_binormal";
inline constexpr std::string_view boneWeightAttribute = "a_boneWeight"; ///< followed by the unit

/// One compiled and linked GLSL program. Construction never raises for GLSL errors: `isCompiled`
/// and `log` tell the outcome. A location of -1 means "no such input or uniform"; it is cached like
/// any other answer and handed to OpenGL unchanged (OpenGL ignores it).
class ShaderProgram {
public:
    /// Compiles both sources (an empty one fails an assertion) and links them. The log holds
    /// "Vertex shader\n" and/or "Fragment shader:\n", each followed by that stage's compile log, when
    /// compiling failed, or the program's link log when linking failed.
    ShaderProgram(std::string_view vertexShader, std::string_view fragmentShader);
    ~ShaderProgram() { dispose(); }
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;
    /// Takes over the GL objects, sources, log and caches; `other` owns nothing afterwards, is not
    /// compiled and has a serial of its own.
    ShaderProgram(ShaderProgram&& other) noexcept;
    ShaderProgram& operator=(ShaderProgram&& other) noexcept;

    /// Deletes the program and its shader objects now; the program is no longer compiled and its
    /// names are 0, also the -1 of a failed build. A second call does nothing.
    void dispose() noexcept;

    /// glVertexAttribPointer with a byte offset into the bound array buffer.
    void setVertexAttribute(std::int32_t location, std::int32_t size, std::int32_t type, bool normalize,
                            std::int32_t stride, std::int32_t offset);
    void enableVertexAttribute(std::int32_t location);
    /// Disables the named attribute's array; nothing when the program has no such attribute.
    void disableVertexAttribute(std::string_view name);
    void disableVertexAttributeAt(std::int32_t location);
    /// The cached location of the attribute, -1 when the name is not cached. Never asks OpenGL.
    std::int32_t getAttributeLocation(std::string_view name) const;
    /// The cached location of the attribute; a miss asks OpenGL once and caches the answer.
    std::int32_t fetchAttributeLocation(std::string_view name);

    void bind();
    /// Makes no program current.
    void end();

    /// The cached location of the uniform; a miss asks OpenGL. An answer of -1 raises
    /// "no uniform with name '<name>' in shader" when `pedantic` (and is then not cached).
    std::int32_t fetchUniformLocation(std::string_view name, bool pedantic);
    /// The same with this thread's `pedantic` setting.
    std::int32_t fetchUniformLocation(std::string_view name);

    // Uniform setters act on the program current in OpenGL: bind first.
    void setUniformi(std::string_view name, std::int32_t value);
    void setUniformiAt(std::int32_t location, std::int32_t value);
    void setUniformMatrix(std::string_view name, const math::Mat4& matrix, bool transpose = false);
    void setUniformMatrix4fv(std::string_view name, std::span<const math::Mat4> matrices,
                             bool transpose = false);
    void setUniformfVec4(std::string_view name, const math::Vec4& value);
    void setUniformf(std::string_view name, float a, float b, float c, float d);

    bool isCompiled() const noexcept { return compiled_; }
    const std::string& log() const noexcept { return logText_; }

    /// OpenGL program name: 0 when a shader failed to compile (or after `dispose`), -1 when creating
    /// or linking failed (until `dispose`).
    std::int32_t program() const noexcept { return program_; }
    /// OpenGL shader names: -1 for a stage that failed (or had no shader object) until `dispose`, 0
    /// when deleted because the other stage or the link failed, and after `dispose`.
    std::int32_t vertexShaderHandle() const noexcept { return vertexShaderHandle_; }
    std::int32_t fragmentShaderHandle() const noexcept { return fragmentShaderHandle_; }
    /// The sources as compiled (with any prefix).
    const std::string& vertexShaderSource() const noexcept { return vertexShaderSource_; }
    const std::string& fragmentShaderSource() const noexcept { return fragmentShaderSource_; }
    /// Active attribute and uniform names in OpenGL's index order.
    const std::vector<std::string>& attributeNames() const noexcept { return attributeNames_; }
    const std::vector<std::string>& uniformNames() const noexcept { return uniformNames_; }

    /// Identifies this program among all programs of the process (never 0, never reused), with
    /// `attributeCacheVersion`, which changes whenever a name is added to the attribute cache. While
    /// both are the same, `getAttributeLocation` answers the same for every name.
    std::uint64_t serial() const noexcept { return serial_; }
    std::uint64_t attributeCacheVersion() const noexcept { return attributeCacheVersion_; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

    void compileShaders(const std::string& vertexShader, const std::string& fragmentShader);
    std::int32_t loadShader(std::uint32_t type, const std::string& source);
    std::int32_t createProgram();
    std::int32_t linkProgram(std::int32_t program);
    void fetchAttributes();
    void fetchUniforms();

    std::string logText_;
    bool compiled_ = false;
    NameMap<std::int32_t> uniforms_;
    NameMap<std::uint32_t> uniformTypes_;
    NameMap<std::int32_t> uniformSizes_;
    std::vector<std::string> uniformNames_;
    NameMap<std::int32_t> attributes_;
    NameMap<std::uint32_t> attributeTypes_;
    NameMap<std::int32_t> attributeSizes_;
    std::vector<std::string> attributeNames_;
    std::int32_t program_ = 0;
    std::int32_t vertexShaderHandle_ = 0;
    std::int32_t fragmentShaderHandle_ = 0;
    std::string vertexShaderSource_;
    std::string fragmentShaderSource_;
    std::uint64_t serial_;
    std::uint64_t attributeCacheVersion_ = 0;
};

} // namespace velk::gfx::shader
