#include "velk_internal/gfx/model_file_format.h"

#include "velk/error.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velk::gfx::modelloader {
namespace {

/// How much of a text is looked at.
constexpr std::size_t kHeadBytes = 4096;

/// A format a file can be told by.
struct Format {
    const char* name; ///< as a message says it: "a binary glTF model"
    bool model;       ///< a model `velk_convert` reads, or a picture
};

/// Whether the first lines of `head` are those of a Wavefront OBJ file: comments and lines that begin
/// with an OBJ keyword, at least one of them. `whole` tells whether `head` is the whole text; if not,
/// the line its end cuts is not judged.
bool looksLikeObj(std::string_view head, bool whole) {
    static constexpr std::string_view keywords[] = {"v", "vt", "vn", "vp", "f", "l", "p", "o",
                                                    "g", "s", "mtllib", "usemtl"};
    bool keyword = false;
    for (int lines = 0; !head.empty() && lines < 32;) {
        const std::size_t end = head.find('\n');
        if (end == std::string_view::npos && !whole) break;
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        ++lines;
        if (line.front() == '#') continue;
        const std::string_view word = line.substr(0, line.find_first_of(" \t"));
        if (std::find(std::begin(keywords), std::end(keywords), word) == std::end(keywords)) return false;
        keyword = true;
    }
    return keyword;
}

/// The head of `text` from its first character that is not blank, after a UTF-8 byte-order mark.
std::string_view bodyOf(std::string_view head) {
    using namespace std::string_view_literals;
    if (head.starts_with("\xEF\xBB\xBF"sv)) head.remove_prefix(3);
    head.remove_prefix(std::min(head.find_first_not_of(" \t\r\n"), head.size()));
    return head;
}

std::optional<Format> formatOf(std::string_view text) {
    using namespace std::string_view_literals;
    const std::string_view head = text.substr(0, kHeadBytes);
    if (head.starts_with("glTF")) return Format{"a binary glTF model", true};
    if (head.starts_with("Kaydara FBX Binary")) return Format{"a binary FBX model", true};
    if (head.starts_with("\x89PNG\r\n\x1A\n"sv)) return Format{"a PNG picture", false};
    if (head.starts_with("\xFF\xD8\xFF"sv)) return Format{"a JPEG picture", false};
    if (head.size() >= 6 && head.starts_with("\x4D\x4D"sv)) {
        // The main chunk (id 0x4D4D) spans the file: its length, little-endian, after the id.
        std::uint32_t length = 0;
        for (int i = 5; i >= 2; --i) length = (length << 8) | static_cast<unsigned char>(head[i]);
        if (length >= 6 && length <= text.size()) return Format{"a 3DS model", true};
    }
    const std::string_view body = bodyOf(head);
    if (body.starts_with("; FBX") || body.find("FBXHeaderExtension:") != std::string_view::npos)
        return Format{"an FBX model (text)", true};
    if (body.starts_with("<") && body.find("<COLLADA") != std::string_view::npos)
        return Format{"a Collada model (XML)", true};
    if (looksLikeObj(body, text.size() <= kHeadBytes)) return Format{"a Wavefront OBJ model", true};
    return std::nullopt;
}

/// The `.g3dj` a conversion of `path` would write: its name with ".g3dj" for its extension.
std::string convertedName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = extension ? path.substr(0, dot) : path;
    return stem + (path.ends_with(".g3dj") ? "_converted.g3dj" : ".g3dj");
}

std::string convertHint(const std::string& path) {
    return "velk_convert " + path + " " + convertedName(path);
}

} // namespace

void refuseOtherFormat(std::string_view text, const std::string& path) {
    if (const std::optional<Format> format = formatOf(text)) {
        if (format->model)
            throw Exception(std::string(format->name) + ", not a .g3dj model file; convert it with: " +
                            convertHint(path));
        throw Exception(std::string(format->name) +
                        ", not a model: pass a .g3dj model file (velk_convert MODEL OUT.g3dj makes one)");
    }
    // A text that begins as a JSON object or array is taken for a .g3dj with a mistake; an empty one too.
    const std::string_view body = bodyOf(text.substr(0, kHeadBytes));
    if (body.empty() || body.front() == '{' || body.front() == '[') return;
    throw Exception("not a .g3dj (JSON) model file; if it is a model of another format, convert it with: " +
                    convertHint(path));
}

void refuseOtherJson(const platform::JsonObject& root, const std::string& path) {
    const std::optional<platform::JsonValue> asset = root.find("asset");
    if (!asset || asset->type() != platform::JsonType::object || root.hasKey("version")) return;
    throw Exception(R"(a glTF model (JSON with an "asset" object), not a .g3dj model file; convert it with: )" +
                    convertHint(path));
}

} // namespace velk::gfx::modelloader
