// The conversion's stages in order: the scene's placement and nodes, the meshes, the materials with
// their pictures, the node tree, the animations; then the writing into the output folder and the
// summary.
#include "convert.h"

#include "animations.h"
#include "bounds.h"
#include "materials.h"
#include "meshes.h"
#include "names.h"
#include "output_folder.h"
#include "scene.h"

#include "velk/gfx/default_shader.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <system_error>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

// Elapsed wall time in milliseconds on the steady clock, for the log's timings.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Prints digits significant digits in %g form: number(1.23456, 3) gives 1.23, and number(0.0254)
// gives 0.0254.
std::string number(double value, int digits = 6) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

/// The summary's scale: the factor and where it comes from, with the unit the source declares.
std::string scaleLine(const Report& report) {
    // The first matching case wins. The cases are: a non-metre unit the importer applied at the
    // root (with or without --scale), then --scale alone, then no declared unit, then a factor of
    // exactly 1, then any other declared unit written in metres.
    std::string line = number(report.scale);
    if (report.unit && report.unitAtRoot && *report.unit != 1.0) {
        const std::string unit = "the source declares " + unitName(*report.unit) + ", which the importer applies " +
                                 "as the root node's scale (" + number(*report.unit) + ")";
        if (report.scaleAsked) return line + " (--scale: every length multiplied by it; " + unit + ")";
        return line + ": " + unit + ": drawn in metres";
    }
    if (report.scaleAsked)
        return line + " (--scale: every length multiplied by it" +
               (report.unit ? "; the source declares " + unitName(*report.unit) : std::string()) + ")";
    if (!report.unit) return line + " (the source declares no unit)";
    if (report.scale == 1.0) return line + ": the source declares metres";
    return line + ": the source declares " + unitName(*report.unit) + "; written in metres";
}

/// The written lengths' unit: metres when they come from the unit the source declares, else unknown.
const char* lengthUnit(const Report& report) { return report.unit && !report.scaleAsked ? "m" : "units"; }

/// The summary's size: width x height x depth in the rest pose, and in which units.
std::string sizeLine(const Report& report) {
    // Each extent is shown to three significant digits.
    if (!report.size) return "nothing drawn";
    const auto& size = *report.size;
    return number(size[0], 3) + " x " + number(size[1], 3) + " x " + number(size[2], 3) + " " +
           lengthUnit(report) + " (width x height x depth, rest pose)";
}

} // namespace

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, not an
// error.
std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stages run in a fixed order, each reading what an earlier one produced. The placement comes
// before the nodes, and the meshes come before the material ids. The materials come before their
// picture files are taken, and the node tree comes after the parts are packed. A ConvertError from
// any stage ends the conversion.
Conversion convertScene(const aiScene& scene, const Options& options, const fs::path& sourceDirectory,
                        const std::string& outputStem) {
    if (!scene.mRootNode) throw ConvertError("the scene has no root node");
    Conversion result;
    Report& report = result.report;
    const Placement placement = placementOf(scene, options, report);
    report.upAxis = placement.up;
    report.upAxisSource = placement.upSource;
    report.scale = placement.scale;
    report.scaleAsked = placement.scaleAsked;
    if (placement.unit) {
        report.unit = placement.unit->metres;
        report.unitAtRoot = placement.unit->appliedAtRoot;
    }
    const SceneNodes nodes = readNodes(scene, placement, report);

    // Meshes first: the materials of the written parts get ids.
    std::vector<std::vector<Chunk>> chunks(scene.mNumMeshes);
    std::vector<bool> used(scene.mNumMaterials, false);
    Ids partIds;
    const MeshInput meshInput{scene, nodes, options, placement, report};
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh* mesh = scene.mMeshes[m];
        if (!mesh) throw ConvertError("mesh " + std::to_string(m) + " is missing");
        // Checked before used[] is indexed with the material index.
        if (mesh->mMaterialIndex >= scene.mNumMaterials)
            throw ConvertError(describeMesh(*mesh, m) + ": names material " +
                               std::to_string(mesh->mMaterialIndex) + " of " + std::to_string(scene.mNumMaterials));
        // The flag covers the whole scene, so in an incomplete scene every mesh is dropped. A bad
        // material index still throws first.
        if (scene.mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
            report.dropped.push_back(describeMesh(*mesh, m) +
                                     ": a placeholder the importer made for a file without meshes");
            continue;
        }
        chunks[m] = convertMesh(meshInput, m, partIds);
        // A material counts as used only when its mesh yielded at least one chunk.
        if (!chunks[m].empty()) used[mesh->mMaterialIndex] = true;
    }
    Ids materialIds;
    std::vector<std::string> materialId(scene.mNumMaterials);
    std::size_t unused = 0;
    // Ids go out in material index order and only to used materials. Unused materials are counted
    // unless isImportersDefault holds for them.
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        aiString name;
        scene.mMaterials[i]->Get(AI_MATKEY_NAME, name);
        if (used[i])
            materialId[i] = materialIds.unique(name.C_Str(), "material");
        else if (!isImportersDefault(scene, i))
            ++unused;
    }
    if (unused)
        report.dropped.push_back(plural(unused, "material", "materials") + " that no written part uses");

    std::vector<std::vector<WrittenPart>> written;
    // packMeshes fills written with each mesh's parts, at the same index as chunks.
    result.model.meshes = packMeshes(chunks, options, written, report);
    Pictures pictures(scene, sourceDirectory, outputStem, report);
    // Materials are converted in the same index order as their ids. pictures.files is moved out
    // only after every material has named its pictures.
    for (unsigned i = 0; i < scene.mNumMaterials; ++i)
        if (used[i]) result.model.materials.push_back(convertMaterial(scene, i, materialId[i], pictures, report));
    settleOpacity(result.model.materials, report);
    result.files = std::move(pictures.files);

    std::vector<std::vector<g3dj::NodePart>> partsOfMesh(scene.mNumMeshes);
    // The bone array size of a default-configured shader. Parts with more bones are counted for a
    // note but left as they are.
    const std::size_t shaderBones =
        static_cast<std::size_t>(velk::gfx::shader::DefaultShader::Config{}.numBones);
    std::size_t overShader = 0;
    std::set<std::string> boneNodes;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m)
        for (WrittenPart& part : written[m]) {
            overShader += part.bones.size() > shaderBones;
            for (const g3dj::Bone& bone : part.bones) boneNodes.insert(bone.node);
            // The bones are moved out of written, which is not read again after this loop.
            partsOfMesh[m].push_back({part.id, materialId[scene.mMeshes[m]->mMaterialIndex],
                                      scene.mMeshes[m]->HasBones(), std::move(part.bones)});
        }
    // model.nodes gets a single root built from the scene's root node.
    result.model.nodes.push_back(writeNodes(*scene.mRootNode, nodes, partsOfMesh, report));

    Ids animationIds;
    const AnimationInput animationInput{scene, nodes, placement, report};
    for (unsigned a = 0; a < scene.mNumAnimations; ++a)
        if (auto animation = convertAnimation(animationInput, *scene.mAnimations[a], animationIds))
            result.model.animations.push_back(std::move(*animation));

    // Counts distinct bone node ids over all parts, not the bones per part.
    report.bones = boneNodes.size();
    if (overShader)
        report.notes.push_back(plural(overShader, "skinned part uses", "skinned parts use") + " more than " +
                               std::to_string(shaderBones) +
                               " bones, the default shader's array: draw them with a shader built for more "
                               "(DefaultShader::Config::numBones)");
    if (const auto bounds = restBounds(result.model)) {
        report.size = bounds->size();
        const double height = (*report.size)[1];
        // The height is the y extent. The suggested scale is the current scale times 1.7 / height,
        // rounded to two significant digits. Example: height 180 at scale 1 gives 0.009444; the
        // floor of its log10 is -3, so the unit is 0.0001 and the suggestion is --scale 0.0094.
        // Height 0.0017 gives 1000.
        if (height > 50.0 || (height > 0.0 && height < 0.02)) {
            // A person's height, about 1.7 in metres: the scale that makes the model that tall, to two
            // digits.
            const double wanted = placement.scale * 1.7 / height;
            const double unit = std::pow(10.0, std::floor(std::log10(wanted)) - 1.0);
            char text[200];
            std::snprintf(text, sizeof text,
                          "the model is %.3g %s tall: if it is meant to be the size of a person (about "
                          "1.7 m), --scale %g makes it that tall",
                          height, lengthUnit(report), std::round(wanted / unit) * unit);
            report.notes.push_back(text);
        }
    }
    if (scene.mNumCameras || scene.mNumLights)
        report.dropped.push_back(plural(scene.mNumCameras, "camera", "cameras") + " and " +
                                 plural(scene.mNumLights, "light", "lights") + " (a model file holds neither)");
    return result;
}

namespace {

// The error_code overload makes a failing status read as a missing file instead of throwing.
void checkInput(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw ConvertError(path + ": no such file");
    if (fs::is_directory(status)) throw ConvertError(path + ": is a directory, not a model file");
}

} // namespace

// The same-file check runs only when the output exists, since equivalent needs both paths to
// exist. A missing output directory passes here; only an existing non-directory is rejected.
void checkPaths(const Options& options) {
    checkInput(options.input);
    const fs::path output(options.output);
    std::error_code sameError;
    if (fs::exists(output, sameError) && fs::equivalent(options.input, output, sameError))
        throw ConvertError(options.output + ": is the input file; the output needs a name of its own");
    fs::path outputDirectory = output.parent_path();
    if (outputDirectory.empty()) outputDirectory = ".";
    std::error_code error;
    if (fs::exists(outputDirectory, error) && !fs::is_directory(outputDirectory, error))
        throw ConvertError(options.output + ": cannot write there: " + outputDirectory.string() +
                           " is not a directory");
}

// The scene belongs to importer and lives as long as it does, so the caller keeps importer alive
// while using the reference.
const aiScene& importScene(Assimp::Importer& importer, const std::string& path) {
    checkInput(path);
    // Pivot helper nodes of FBX files are folded into their nodes: fewer nodes, the same poses.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // These flags triangulate, split meshes by primitive type, merge identical vertices, generate
    // smooth normals where none exist, and validate the data structure.
    const aiScene* scene = importer.ReadFile(
        path, aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_JoinIdenticalVertices |
                  aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
    if (!scene) {
        const std::string reason = importer.GetErrorString();
        throw ConvertError(path +
                           ": the importer cannot read it: " + (reason.empty() ? "no reason given" : reason));
    }
    if (!scene->mRootNode) throw ConvertError(path + ": the importer gave a scene without nodes");
    // An incomplete scene (a file of only nodes, cameras or animations) carries the importer's
    // placeholder meshes, which draw its skeleton: they are not the file's content.
    const bool placeholderMeshes = (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0;
    // A file with animations but no real meshes still converts.
    if ((scene->mNumMeshes == 0 || placeholderMeshes) && scene->mNumAnimations == 0)
        throw ConvertError(path + ": nothing to convert: the file has no meshes and no animations");
    return *scene;
}

// The paths are checked before the output folder is made. The whole conversion then runs with
// place set to true, inside folder.undoneOnFailure.
Report convertFile(const Options& options, std::ostream& log) {
    checkPaths(options);
    OutputFolder folder(options.output);
    return folder.undoneOnFailure([&] { return convertInto(options, log, folder, true); });
}

Report convertInto(const Options& options, std::ostream& log, OutputFolder& folder, bool place) {
    const auto start = std::chrono::steady_clock::now();
    log << "velk_convert: reading " << options.input << "\n";
    Assimp::Importer importer;
    // importer must outlive every use of scene in this function.
    const aiScene& scene = importScene(importer, options.input);
    log << "velk_convert: imported in " << std::lround(millisecondsSince(start))
        << " ms: " << plural(scene.mNumMeshes, "mesh", "meshes") << ", "
        << plural(scene.mNumMaterials, "material", "materials") << ", "
        << plural(scene.mNumAnimations, "animation", "animations") << "\n";

    const fs::path output(options.output);
    const fs::path inputPath(options.input);
    Conversion conversion;
    try {
        // An input in the current directory has an empty parent, so the source directory becomes
        // ".". The output stem passes through safeFileName before the pictures are named from it.
        conversion = convertScene(scene, options,
                                  inputPath.parent_path().empty() ? fs::path(".") : inputPath.parent_path(),
                                  safeFileName(output.stem().string()));
    } catch (const ConvertError& failure) {
        // Stage errors are given the input path as a prefix.
        throw ConvertError(options.input + ": " + failure.what());
    }
    // Fails when neither a mesh nor an animation came out. The message lists every dropped reason,
    // each after a semicolon.
    if (conversion.model.meshes.empty() && conversion.model.animations.empty()) {
        std::string reasons;
        for (const auto& line : conversion.report.dropped) reasons += "; " + line;
        throw ConvertError(options.input + ": nothing to convert: no triangles and no animations" + reasons);
    }
    conversion.model.id = validUtf8(inputPath.stem().string());

    // The pictures, then the model, staged; then placed into the output folder, here or by the
    // process that forked this one (see output_folder.h).
    std::map<std::string, std::string> renamed;
    for (const OutputFile& file : conversion.files) {
        // stage may return another name when the folder already holds a file of that name. Such
        // renames are kept so that the texture references can be rewritten before the model text
        // is made.
        const std::string name = folder.stage(file);
        if (name == file.name) continue;
        renamed.emplace(file.name, name);
        conversion.report.notes.push_back("texture " + named(file.name) +
                                          ": the output folder holds another file of that name; written as " +
                                          named(name));
    }
    // When set, this hook runs after the pictures are staged and before the model is written.
    if (afterPicturesWritten != nullptr) afterPicturesWritten();
    for (g3dj::Material& material : conversion.model.materials)
        for (g3dj::Texture& texture : material.textures)
            if (const auto found = renamed.find(texture.fileName); found != renamed.end()) {
                texture.fileName = found->second;
                // The texture id follows the new file name's stem.
                texture.id = fs::path(found->second).stem().string();
            }
    std::string text;
    try {
        text = g3dj::write(conversion.model);
    } catch (const g3dj::WriteError& failure) {
        throw ConvertError(options.input + ": " + failure.what());
    }
    folder.stageModel(text);
    // With place false, the kStaged marker goes to the log and is flushed, and placing is left to
    // the forking process.
    if (place)
        folder.place();
    else
        log.put(kStaged).flush();

    Report report = std::move(conversion.report);
    // The timing includes the import as well as the writing.
    log << "velk_convert: wrote " << options.output << " (" << text.size() << " bytes) in "
        << std::lround(millisecondsSince(start)) << " ms\n";
    log << "  meshes      " << report.meshes << " (" << plural(report.parts, "part", "parts") << ", "
        << plural(report.vertices, "vertex", "vertices") << ", "
        << plural(report.triangles, "triangle", "triangles") << ")\n";
    log << "  bones       " << report.bones;
    if (report.skinnedParts)
        log << " (" << plural(report.skinnedParts, "skinned part", "skinned parts") << ", at most "
            << report.maxPartBones << " bones per part, limit " << options.maxBones << ")";
    log << "\n";
    log << "  up axis     " << (report.upAxis == UpAxis::Z ? "Z, turned to Y up" : "Y") << " ("
        << report.upAxisSource << ")\n";
    log << "  scale       " << scaleLine(report) << "\n";
    log << "  size        " << sizeLine(report) << "\n";
    log << "  materials   " << report.materials << " (" << plural(report.textures, "texture", "textures")
        << ")\n";
    log << "  nodes       " << report.nodes << "\n";
    log << "  animations  " << report.animations << " ("
        << plural(report.nodeAnimations, "node track", "node tracks") << ", "
        << plural(report.keyframes, "keyframe", "keyframes") << ")\n";
    // Each clip's fitted length, converted from milliseconds to seconds and shown to three
    // decimals.
    for (const auto& [id, length] : report.animationIds) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", length / 1000.0);
        log << "    - " << named(id) << ", " << seconds << "\n";
    }
    if (!report.dropped.empty()) {
        log << "  dropped:\n";
        for (const auto& line : report.dropped) log << "    - " << line << "\n";
    }
    if (!report.notes.empty()) {
        log << "  notes:\n";
        for (const auto& line : report.notes) log << "    - " << line << "\n";
    }
    return report;
}

} // namespace velk::convert
