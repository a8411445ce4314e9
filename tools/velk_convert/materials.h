// Materials and pictures as velk_convert writes them.
//
// - A material carries its colours, opacity, shininess and diffuse picture. A picture file is looked
//   for at the path the source gives (relative to the source's folder), then by its bare name beside
//   the source (files made on Windows name `C:\Users\...\Skin.PNG`); at each place, the file of that
//   name, else the one file there whose name differs only in letter case. The summary says which file
//   was taken when it is not the one named. An embedded picture is written out as
//   `<output stem>_texture<n>.<ext>`. A picture velk's own decoder refuses is dropped and reported.
// - Opacity: when every written material would be fully transparent (some importers read a file's
//   "transparency" the other way round), all are written opaque; any material written with opacity
//   below 0.05 is reported.
// - The pictures are written through `OutputFolder` (output_folder.h), which holds the output
//   folder's rules.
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

} // namespace velk::convert
