/*
 * Converts imported Assimp materials into g3dj materials and collects the diffuse pictures they
 * use. convertMaterial reads colours and numbers through small readers that yield nothing on a
 * missing or non-finite value, then hands the material to Pictures::addTo. addTo finds the picture
 * (embedded in the scene or a file near the source), checks it with velk's own texture decoder,
 * gives it an output file name and appends it to `files`. Pictures keeps `names_`, output name to
 * origin, so that a picture several materials use is written once and two different sources never
 * share a name. settleOpacity judges the whole list, so it runs after every material is converted.
 */
#include "materials.h"

#include "names.h"

#include "velk/error.h"
#include "velk/gfx/texture.h"

#include <assimp/material.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

// The AI_MATKEY_* macros at the call sites expand to the key, type and index arguments. Alpha is
// read but discarded. A missing key or any non-finite channel gives nullopt, so the field stays
// unset rather than being written as NaN.
std::optional<g3dj::Rgb> colour(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    aiColor4D value;
    if (material.Get(key, type, index, value) != AI_SUCCESS) return std::nullopt;
    if (!std::isfinite(value.r) || !std::isfinite(value.g) || !std::isfinite(value.b)) return std::nullopt;
    return g3dj::Rgb{value.r, value.g, value.b};
}

// Same rule as colour: an absent key or a non-finite value leaves the field unset.
std::optional<float> number(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    ai_real value = 0;
    if (material.Get(key, type, index, value) != AI_SUCCESS || !std::isfinite(value)) return std::nullopt;
    return static_cast<float>(value);
}

/// Why velk could not use `bytes` as a texture, or empty when it decodes them: the very decoder
/// that velk's model loading runs.
std::string undecodable(const std::vector<unsigned char>& bytes) {
    // Only whether decode throws matters; the decoded image is thrown away. Only velk::Exception
    // is turned into a reason; any other exception propagates to the caller.
    try {
        velk::gfx::texture::Image::decode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        return {};
    } catch (const velk::Exception& failure) {
        return failure.what();
    }
}

// Each char is cast to unsigned char before std::tolower, because a negative char (a UTF-8 byte,
// for example) passed to tolower is undefined behaviour.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The regular files of `directory` whose names equal `name` without regard to ASCII letter case.
std::vector<fs::path> matchingWithoutCase(const fs::path& directory, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code error;
    const std::string wanted = lowerCase(name);
    // The error_code overloads end the loop quietly on an unreadable or missing folder, which
    // yields an empty list instead of an exception.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (lowerCase(it->path().filename().string()) == wanted && it->is_regular_file(error))
            out.push_back(it->path());
    // Directory iteration order is unspecified, so sorting keeps the result, and the match count
    // used in messages, the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The result of Get is not checked, so a material without a name reads as empty. It then counts as
// the default only when it is last; for example, with 3 materials an unnamed index 2 is true and
// an unnamed index 0 is false.
bool isImportersDefault(const aiScene& scene, unsigned index) {
    aiString name;
    scene.mMaterials[index]->Get(AI_MATKEY_NAME, name);
    const std::string_view text(name.C_Str());
    return text == AI_DEFAULT_MATERIAL_NAME || (text.empty() && index + 1 == scene.mNumMaterials);
}

g3dj::Material convertMaterial(const aiScene& scene, unsigned index, const std::string& id, Pictures& pictures,
                               Report& report) {
    // Each optional field left empty here is simply not written, so a source without, say, a
    // specular colour gets none.
    const aiMaterial& source = *scene.mMaterials[index];
    g3dj::Material material;
    material.id = id;
    material.diffuse = colour(source, AI_MATKEY_COLOR_DIFFUSE);
    // PBR sources may give a base colour instead of a diffuse colour; the diffuse colour wins when
    // both exist.
    if (!material.diffuse) material.diffuse = colour(source, AI_MATKEY_BASE_COLOR);
    material.ambient = colour(source, AI_MATKEY_COLOR_AMBIENT);
    material.emissive = colour(source, AI_MATKEY_COLOR_EMISSIVE);
    material.specular = colour(source, AI_MATKEY_COLOR_SPECULAR);
    material.opacity = number(source, AI_MATKEY_OPACITY);
    material.shininess = number(source, AI_MATKEY_SHININESS);
    pictures.addTo(source, material);
    ++report.materials;
    return material;
}

// std::all_of needs every material to have an opacity that is at most 0; one material without an
// opacity breaks the test. An empty list never counts as all invisible.
void settleOpacity(std::vector<g3dj::Material>& materials, Report& report) {
    const bool allInvisible =
        !materials.empty() && std::all_of(materials.begin(), materials.end(), [](const g3dj::Material& m) {
            return m.opacity && *m.opacity <= 0.0f;
        });
    if (allInvisible) {
        // Example: two materials with opacity 0 are both set to 1, and the note reads "2 materials
        // were fully transparent ...".
        for (g3dj::Material& material : materials) material.opacity = 1.0f;
        report.notes.push_back(plural(materials.size(), "material", "materials") +
                               (materials.size() == 1 ? " was" : " were") +
                               " fully transparent (opacity 0: the model could not be seen); written opaque");
        return;
    }
    // Reached only when not all are invisible, so a lone opacity of 0 among visible materials is
    // reported here. %g prints 0.02 as "0.02".
    for (const g3dj::Material& material : materials)
        if (material.opacity && *material.opacity < 0.05f) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", static_cast<double>(*material.opacity));
            report.notes.push_back("material " + named(material.id) + ": opacity " + value +
                                   ", nearly invisible");
        }
}

// ---------------------------------------------------------------------------------------------------
// Pictures

void Pictures::addTo(const aiMaterial& source, g3dj::Material& material) {
    // Slot 0 of the diffuse type is tried first, then base colour. A material with neither gets no
    // texture and no report.
    aiString path;
    if (source.GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
        source.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS)
        return;
    // The prefix of every note and drop message for this picture.
    const std::string what = "material " + named(material.id) + ", texture " + named(path.C_Str());
    // The material names `name`, the output file of the image.
    const auto use = [&material](const std::string& name) {
        g3dj::Texture texture;
        texture.id = fs::path(name).stem().string();
        texture.fileName = name;
        material.textures.push_back(texture);
    };
    // An image another material already uses is named again, not read, decoded and written again.
    const auto reuse = [&](const std::string& origin) {
        // A linear search of names_ by value, which is the origin rather than the key. It returns
        // false when this origin has not yet been given a file.
        const auto written = std::find_if(names_.begin(), names_.end(),
                                          [&](const auto& entry) { return entry.second == origin; });
        if (written == names_.end()) return false;
        use(written->first);
        return true;
    };
    OutputFile file;
    std::string origin; // what the image comes from: "*<index>" when embedded, else its file
    const auto [embedded, embeddedIndex] = scene_.GetEmbeddedTextureAndIndex(path.C_Str());
    if (embedded) {
        // Keying an embedded picture by its index lets materials that reference it under different
        // paths still share one output file.
        origin = "*" + std::to_string(embeddedIndex);
        if (reuse(origin)) return;
        // In Assimp, a height of 0 marks compressed data whose byte length is held in mWidth.
        if (embedded->mHeight == 0) {
            // Compressed (PNG, JPEG, ...): the file's own bytes.
            const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
            file.bytes.assign(bytes, bytes + embedded->mWidth);
            if (const std::string reason = undecodable(file.bytes); !reason.empty()) {
                report_.dropped.push_back(what + ": the embedded image is not one velk decodes (" + reason +
                                          ")");
                return;
            }
            // When the format hint gives nothing usable (empty, or starting with an underscore)
            // the extension becomes "img". Example: stem "hero", index 1, hint "png" gives
            // "hero_texture1.png".
            std::string extension = safeFileName(std::string_view(embedded->achFormatHint));
            if (extension.empty() || extension[0] == '_') extension = "img";
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + "." + extension;
        } else {
            // Uncompressed texels (BGRA): written as a PNG.
            std::vector<unsigned char> rgba(static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight *
                                            4);
            // aiTexel holds its channels in B, G, R, A order; they are copied out as R, G, B, A
            // for stb. The buffer size is computed in size_t so that width times height times 4
            // does not overflow unsigned.
            for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
                const aiTexel& t = embedded->pcData[i];
                rgba[i * 4 + 0] = t.r;
                rgba[i * 4 + 1] = t.g;
                rgba[i * 4 + 2] = t.b;
                rgba[i * 4 + 3] = t.a;
            }
            // stb hands the PNG over in pieces; the callback appends each piece to file.bytes. The
            // last argument is the row stride: 4 bytes per texel.
            stbi_write_png_to_func(
                [](void* context, void* data, int size) {
                    auto& out = *static_cast<std::vector<unsigned char>*>(context);
                    out.insert(out.end(), static_cast<unsigned char*>(data),
                               static_cast<unsigned char*>(data) + size);
                },
                &file.bytes, static_cast<int>(embedded->mWidth), static_cast<int>(embedded->mHeight), 4,
                rgba.data(), static_cast<int>(embedded->mWidth) * 4);
            // No bytes arriving means stb failed to encode.
            if (file.bytes.empty()) {
                report_.dropped.push_back(what + ": the embedded image could not be encoded as PNG");
                return;
            }
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + ".png";
        }
    } else {
        // A file: the path as written (relative to the source's folder), then its bare name beside the
        // source, as files made on Windows often name a picture by a folder of the machine that made
        // them. At each place, the file of that name, else the one file whose name differs only in
        // letter case (such files often name `TEST.PNG` what is `test.png`).
        std::string written = path.C_Str();
        if (written.rfind("file://", 0) == 0) written.erase(0, 7);
        std::replace(written.begin(), written.end(), '\\', '/');
        const fs::path given(written);
        const std::string bare = given.filename().string();
        struct Place {
            fs::path folder;
            bool beside; ///< the bare name beside the source, in place of the path given
        };
        // The first place is the given folder, taken relative to the source's folder unless it is
        // absolute. Example: "textures/a.png" looks in <source>/textures, then for a.png directly
        // in <source>.
        std::vector<Place> places = {
            {given.is_absolute() ? given.parent_path() : sourceDirectory_ / given.parent_path(), false}};
        // A bare name has no second place, since it would be the same folder.
        if (given.has_parent_path()) places.push_back({sourceDirectory_, true});
        std::error_code error;
        fs::path chosen;
        std::string ambiguity; // where several files match without regard to letter case
        for (const Place& place : places) {
            // A path with no file name part cannot match, so it falls through to the drop below.
            if (bare.empty()) break;
            // An exact name beats a case-insensitive match at the same place. Places are tried in
            // order.
            if (fs::is_regular_file(place.folder / bare, error)) {
                chosen = place.folder / bare;
                if (place.beside)
                    report_.notes.push_back(what + ": not at that path; took " + named(validUtf8(bare)) +
                                            " beside the source");
                break;
            }
            const std::vector<fs::path> matches = matchingWithoutCase(place.folder, bare);
            if (matches.size() == 1) {
                chosen = matches.front();
                const std::string taken = matches.front().filename().string();
                report_.notes.push_back(
                    what +
                    (place.beside
                         ? ": not at that path; took " + named(validUtf8(taken)) + " beside the source"
                         : ": no file of that name; took " +
                               named(validUtf8((given.parent_path() / taken).generic_string()))) +
                    ", the one file whose name differs only in letter case");
                break;
            }
            // Several case-insensitive matches choose nothing, and the search goes on to the next
            // place. Only the first such count goes into the drop message.
            if (matches.size() > 1 && ambiguity.empty())
                ambiguity = "; " + std::to_string(matches.size()) +
                            (place.beside || !given.has_parent_path()
                                 ? " files there"
                                 : " files in " + validUtf8(given.parent_path().generic_string())) +
                            " match it without regard to letter case";
        }
        if (chosen.empty()) {
            report_.dropped.push_back(
                what + ": file not found (looked for " + validUtf8(written) + " in " +
                validUtf8(sourceDirectory_.string()) +
                (given.has_parent_path() ? ", and for " + validUtf8(bare) + " there" : "") + ambiguity + ")");
            return;
        }
        // A canonical path lets different spellings of one file share an origin and be reused. If
        // canonicalising fails, the chosen path is used as it is.
        file.source = fs::weakly_canonical(chosen, error);
        if (error) file.source = chosen;
        origin = file.source.string();
        if (reuse(origin)) return;
        // The whole file is read only to be checked with the decoder. In this branch file.bytes
        // stays empty, and file.source names the picture instead.
        if (const std::string reason = undecodable(readBytes(chosen)); !reason.empty()) {
            report_.dropped.push_back(what + ": " + validUtf8(chosen.string()) +
                                      " is not an image velk decodes (" + reason + ")");
            return;
        }
        // The file name as it is, with a suffix when another source already took it.
        const std::string wanted = safeFileName(validUtf8(chosen.filename().string()));
        std::string name = wanted;
        // A name held by a different origin gets a numbered suffix, tried from 2 upward. Example:
        // a second, different "skin.png" becomes "skin_2.png", and a third becomes "skin_3.png".
        for (int n = 2;; ++n) {
            const auto taken = names_.find(name);
            if (taken == names_.end() || taken->second == origin) break;
            const fs::path w2(wanted);
            name = w2.stem().string() + "_" + std::to_string(n) + w2.extension().string();
        }
        file.name = name;
    }
    // The material names the file even when it was already recorded.
    use(file.name);
    // Only a name not yet in names_ adds a file and counts a texture.
    if (names_.emplace(file.name, origin).second) {
        files.push_back(std::move(file));
        ++report_.textures;
    }
}

} // namespace velk::convert
