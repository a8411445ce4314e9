// velk_convert's conversion: a scene read by the Open Asset Import Library into `.g3dj` records, and
// the whole job from an input file to the written output. Each stage has its own file: scene.h (node
// ids, rest transforms, up axis, unit and scale), meshes.h (vertices, weights, splitting), materials.h
// (materials, pictures and the output folder's rules), animations.h (tracks fitted to each clip's
// length), bounds.h (the model's size); convert.cpp runs them in order and writes the summary,
// isolated_run.cpp runs the program.
//
// What the output holds, so that velk loads it unchanged and draws it as the source looks:
// - Triangles only (points and lines are dropped and reported). Vertices carry POSITION, NORMAL,
//   TEXCOORD0 (as (u, 1 - v): the importer's v = 0 is a picture's bottom, velk's its top) and COLOR
//   when the source has them, and BLENDWEIGHT0..n-1 (bone index as a float, weight) for skinned
//   meshes, each vertex keeping its largest `maxWeights` weights, renormalised.
// - A skinned mesh is cut into parts of at most `maxBones` bones; every mesh is cut at
//   `maxVertices` vertices. Meshes of the same vertex layout share one vertex array until it is
//   full. A mesh used by several nodes is written once and drawn by each of them.
// - Node ids are unique (a repeated or empty name gets a suffix); bones and animation tracks refer
//   to nodes by these ids, resolved as the importer resolves names.
// - Every node track of the source is written, each running to the clip's length (the source's
//   duration): velk takes a clip's length from its last keytime, and a fade into a clip moves only
//   the nodes it has tracks for.
// - Materials used by the written parts, with their colours, opacity, shininess and diffuse picture,
//   written beside the model without replacing another file.
// - Every failure raises `ConvertError` naming the input and what is wrong; what the run wrote is
//   removed then, and nothing else (output_folder.h: nothing is written through a link, nothing
//   replaced but the output).
// - `run` reads and converts in a child process (unless asked not to): the importer's parsers are
//   not hardened, and a file that crashes one is reported as such, with exit status 1, instead of
//   ending the program. The child only stages its files; the program places them once the child has
//   ended well, and removes them otherwise, so that a child killed at any point (by the system's
//   out-of-memory killer, say) leaves the output folder as it was.
#pragma once

#include "g3dj.h"
#include "options.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct aiScene;
namespace Assimp {
class Importer;
}

namespace velk::convert {

class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a conversion wrote and what it left out.
struct Report {
    std::size_t meshes = 0, parts = 0, vertices = 0, triangles = 0;
    std::size_t bones = 0;        ///< distinct bone nodes
    std::size_t maxPartBones = 0; ///< most bones of one part
    std::size_t skinnedParts = 0;
    std::size_t materials = 0, textures = 0, nodes = 0;
    std::size_t animations = 0, nodeAnimations = 0, keyframes = 0;
    UpAxis upAxis = UpAxis::Y;       ///< the source's up axis (turned to +Y when Z)
    std::string upAxisSource;        ///< "as stored", "declared by the source" or "--up-axis"
    double scale = 1.0;              ///< every length multiplied by it
    bool scaleAsked = false;         ///< `scale` is `--scale`'s, not the source unit's
    std::optional<double> unit;      ///< the length of the source's declared unit in metres
    bool unitAtRoot = false;         ///< the importer applies `unit` as the root node's scale
    /// Width, height and depth of what the model draws in its rest pose, in the written units; none
    /// when it draws nothing.
    std::optional<std::array<double, 3>> size;
    /// Id and length (milliseconds) of each written animation: the ids to play them by.
    std::vector<std::pair<std::string, double>> animationIds;
    std::vector<std::string> dropped; ///< "what: why"
    std::vector<std::string> notes;   ///< changes that keep the picture (renamed ids, fixed data)
};

/// A file written beside the model: a copied texture or an embedded one.
struct OutputFile {
    std::string name;                 ///< file name in the output directory
    std::filesystem::path source;     ///< the file to copy, or empty
    std::vector<unsigned char> bytes; ///< the content, when `source` is empty
};

/// The whole content of the file at `path` (a source's picture); empty when it cannot be read.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);

struct Conversion {
    g3dj::Model model;
    std::vector<OutputFile> files;
    Report report;
};

/// Reads `path` with the post-processing the converter relies on (triangulation, primitive types
/// sorted apart, identical vertices joined, smooth normals where the source has none, validation).
/// The scene belongs to `importer`. Raises `ConvertError` with the importer's reason.
const aiScene& importScene(Assimp::Importer& importer, const std::string& path);

/// Converts an imported scene. `sourceDirectory` is where the source's texture paths are resolved;
/// `outputStem` names embedded textures (`<stem>_texture<n>.<ext>`). Writes nothing.
Conversion convertScene(const aiScene& scene, const Options& options,
                        const std::filesystem::path& sourceDirectory, const std::string& outputStem);

/// Import, conversion and writing of `options.input` to `options.output`, with progress on `log`.
/// Raises `ConvertError`; on failure the output folder is left as it was (see output_folder.h).
Report convertFile(const Options& options, std::ostream& log);

class OutputFolder;

/// The checks made before anything is read or written: the input is a file, the output is not the
/// input, the output's folder is not a file. Raises `ConvertError`.
void checkPaths(const Options& options);

/// Marks the end of staging on the log of `convertInto` when it does not place the files: what
/// follows is the summary, true once the files are placed.
inline constexpr char kStaged = '\0';

/// `convertFile` into a folder made beforehand: the files are staged in `folder` and, with `place`,
/// placed, the summary following; without, `kStaged` is written on `log` before the summary, and the
/// caller places them (or undoes). Never undoes on failure: the caller does.
Report convertInto(const Options& options, std::ostream& log, OutputFolder& folder, bool place);

/// The program: parses `arguments` (without the program name), converts, writes the summary or the
/// error to `err`. Returns the exit status: 0 on success, 1 on any failure.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace velk::convert
