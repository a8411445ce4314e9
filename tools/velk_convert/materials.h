// Materials and pictures as velk_convert writes them, and the output folder's rules.
//
// - A material carries its colours, opacity, shininess and diffuse picture. A picture file is looked
//   for as the source names it, relative to the source's folder, then by its bare name there; when
//   none of these exists, the one file of that folder whose name differs only in letter case is taken
//   (reported). An embedded picture is written out as `<output stem>_texture<n>.<ext>`. A picture
//   velk's own decoder refuses is dropped and reported.
// - Opacity: when every written material would be fully transparent (some importers read a file's
//   "transparency" the other way round), all are written opaque; any material written with opacity
//   below 0.05 is reported.
// - The output folder: a file that this run did not write is never replaced unless it holds the very
//   bytes to be written; a picture whose name is taken by another file is written under a name of its
//   own. A failed run removes what it wrote and the folders it made, and nothing else.
//
//     Pictures pictures(scene, sourceDirectory, outputStem, report);
//     model.materials.push_back(convertMaterial(scene, m, id, pictures, report));
//     settleOpacity(model.materials, report);
#pragma once

#include "convert.h"
#include "g3dj.h"

#include <assimp/scene.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velk::convert {

/// True for a material the importer makes on its own for geometry without one: named
/// "DefaultMaterial", or unnamed and last (as the glTF importer appends it). Nobody asked for it.
bool isImportersDefault(const aiScene& scene, unsigned index);

/// The pictures the written materials use, each read, checked and named once.
class Pictures {
public:
    Pictures(const aiScene& scene, std::filesystem::path sourceDirectory, std::string outputStem, Report& report)
        : scene_(scene), sourceDirectory_(std::move(sourceDirectory)), outputStem_(std::move(outputStem)),
          report_(report) {}

    /// Adds the diffuse picture of `source` to `material` (nothing when it has none or it cannot be used).
    void addTo(const aiMaterial& source, g3dj::Material& material);

    /// The files to write beside the model.
    std::vector<OutputFile> files;

private:
    const aiScene& scene_;
    std::filesystem::path sourceDirectory_;
    std::string outputStem_;
    Report& report_;
    std::map<std::string, std::string> names_; ///< output file name -> the source it holds
};

/// The material `index` of the scene under `id`.
g3dj::Material convertMaterial(const aiScene& scene, unsigned index, const std::string& id, Pictures& pictures,
                               Report& report);

/// Writes every material opaque when all would be fully transparent; reports nearly invisible ones.
void settleOpacity(std::vector<g3dj::Material>& materials, Report& report);

/// Where the model is written first, renamed to `output` once complete.
std::filesystem::path temporaryOutput(const std::filesystem::path& output);

/// The output folder's rules (see above).
class OutputFolder {
public:
    explicit OutputFolder(std::filesystem::path directory) : directory_(std::move(directory)) {}

    /// Makes the folder and its missing parents.
    void create();
    /// Writes `file` under its name or, when a different file has that name, under the first free
    /// `<stem>_<n><ext>`; a file of that name with the same bytes is used as it is. Returns the name.
    std::string place(const OutputFile& file);
    /// Writes `bytes` to `path` (in the folder), to be removed by `undo`.
    void write(const std::filesystem::path& path, const std::string& bytes);
    /// Removes what this run wrote and the folders it made.
    void undo() noexcept;

private:
    std::filesystem::path directory_;
    std::set<std::string> taken_; ///< names this run wrote or took as they are
    std::vector<std::filesystem::path> written_;
    std::vector<std::filesystem::path> made_;
};

} // namespace velk::convert
