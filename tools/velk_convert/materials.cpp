#include "materials.h"

#include "names.h"

#include "velk/error.h"
#include "velk/gfx/texture.h"

#include <assimp/material.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

std::optional<g3dj::Rgb> colour(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    aiColor4D value;
    if (material.Get(key, type, index, value) != AI_SUCCESS) return std::nullopt;
    if (!std::isfinite(value.r) || !std::isfinite(value.g) || !std::isfinite(value.b)) return std::nullopt;
    return g3dj::Rgb{value.r, value.g, value.b};
}

std::optional<float> number(const aiMaterial& material, const char* key, unsigned type, unsigned index) {
    ai_real value = 0;
    if (material.Get(key, type, index, value) != AI_SUCCESS || !std::isfinite(value)) return std::nullopt;
    return static_cast<float>(value);
}

/// Why velk could not use `bytes` as a texture, or empty when it decodes them: the very decoder
/// that velk's model loading runs.
std::string undecodable(const std::vector<unsigned char>& bytes) {
    try {
        velk::gfx::texture::Image::decode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        return {};
    } catch (const velk::Exception& failure) {
        return failure.what();
    }
}

std::vector<unsigned char> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (out) out.close();
    if (!out)
        throw ConvertError("cannot write " + path.string() + ": " + std::generic_category().message(errno));
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The regular files of `directory` whose names equal `name` without regard to ASCII letter case.
std::vector<fs::path> matchingWithoutCase(const fs::path& directory, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code error;
    const std::string wanted = lowerCase(name);
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (lowerCase(it->path().filename().string()) == wanted && it->is_regular_file(error))
            out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

bool isImportersDefault(const aiScene& scene, unsigned index) {
    aiString name;
    scene.mMaterials[index]->Get(AI_MATKEY_NAME, name);
    const std::string_view text(name.C_Str());
    return text == AI_DEFAULT_MATERIAL_NAME || (text.empty() && index + 1 == scene.mNumMaterials);
}

g3dj::Material convertMaterial(const aiScene& scene, unsigned index, const std::string& id, Pictures& pictures,
                               Report& report) {
    const aiMaterial& source = *scene.mMaterials[index];
    g3dj::Material material;
    material.id = id;
    material.diffuse = colour(source, AI_MATKEY_COLOR_DIFFUSE);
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

void settleOpacity(std::vector<g3dj::Material>& materials, Report& report) {
    const bool allInvisible =
        !materials.empty() && std::all_of(materials.begin(), materials.end(), [](const g3dj::Material& m) {
            return m.opacity && *m.opacity <= 0.0f;
        });
    if (allInvisible) {
        for (g3dj::Material& material : materials) material.opacity = 1.0f;
        report.notes.push_back(plural(materials.size(), "material", "materials") +
                               (materials.size() == 1 ? " was" : " were") +
                               " fully transparent (opacity 0: the model could not be seen); written opaque");
        return;
    }
    for (const g3dj::Material& material : materials)
        if (material.opacity && *material.opacity < 0.05f) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", static_cast<double>(*material.opacity));
            report.notes.push_back("material " + named(material.id) + ": opacity " + value +
                                   ", nearly invisible");
        }
}

fs::path temporaryOutput(const fs::path& output) {
    fs::path temporary = output;
    temporary += ".velk_convert.tmp";
    return temporary;
}

// ---------------------------------------------------------------------------------------------------
// Pictures

void Pictures::addTo(const aiMaterial& source, g3dj::Material& material) {
    aiString path;
    if (source.GetTexture(aiTextureType_DIFFUSE, 0, &path) != AI_SUCCESS &&
        source.GetTexture(aiTextureType_BASE_COLOR, 0, &path) != AI_SUCCESS)
        return;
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
        origin = "*" + std::to_string(embeddedIndex);
        if (reuse(origin)) return;
        if (embedded->mHeight == 0) {
            // Compressed (PNG, JPEG, ...): the file's own bytes.
            const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
            file.bytes.assign(bytes, bytes + embedded->mWidth);
            if (const std::string reason = undecodable(file.bytes); !reason.empty()) {
                report_.dropped.push_back(what + ": the embedded image is not one velk decodes (" + reason +
                                          ")");
                return;
            }
            std::string extension = safeFileName(std::string_view(embedded->achFormatHint));
            if (extension.empty() || extension[0] == '_') extension = "img";
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + "." + extension;
        } else {
            // Uncompressed texels (BGRA): written as a PNG.
            std::vector<unsigned char> rgba(static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight *
                                            4);
            for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
                const aiTexel& t = embedded->pcData[i];
                rgba[i * 4 + 0] = t.r;
                rgba[i * 4 + 1] = t.g;
                rgba[i * 4 + 2] = t.b;
                rgba[i * 4 + 3] = t.a;
            }
            stbi_write_png_to_func(
                [](void* context, void* data, int size) {
                    auto& out = *static_cast<std::vector<unsigned char>*>(context);
                    out.insert(out.end(), static_cast<unsigned char*>(data),
                               static_cast<unsigned char*>(data) + size);
                },
                &file.bytes, static_cast<int>(embedded->mWidth), static_cast<int>(embedded->mHeight), 4,
                rgba.data(), static_cast<int>(embedded->mWidth) * 4);
            if (file.bytes.empty()) {
                report_.dropped.push_back(what + ": the embedded image could not be encoded as PNG");
                return;
            }
            file.name = outputStem_ + "_texture" + std::to_string(embeddedIndex) + ".png";
        }
    } else {
        // A file: the path as written, relative to the source's directory, or only its name there.
        std::string written = path.C_Str();
        if (written.rfind("file://", 0) == 0) written.erase(0, 7);
        std::replace(written.begin(), written.end(), '\\', '/');
        const fs::path given(written);
        std::vector<fs::path> candidates;
        if (given.is_absolute()) candidates.push_back(given);
        candidates.push_back(sourceDirectory_ / given);
        candidates.push_back(sourceDirectory_ / given.filename());
        std::error_code error;
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const fs::path& candidate) {
            return !given.filename().empty() && fs::is_regular_file(candidate, error);
        });
        fs::path chosen;
        if (found != candidates.end()) {
            chosen = *found;
        } else {
            // Files made on Windows often name a picture in another letter case than it has.
            const std::vector<fs::path> matches = matchingWithoutCase(sourceDirectory_ / given.parent_path(),
                                                                      given.filename().string());
            if (matches.size() != 1) {
                report_.dropped.push_back(
                    what + ": file not found (looked for " + validUtf8(written) + " in " +
                    validUtf8(sourceDirectory_.string()) +
                    (matches.empty() ? ")"
                                     : "; " + std::to_string(matches.size()) +
                                           " files there match it without regard to letter case)"));
                return;
            }
            chosen = matches.front();
            report_.notes.push_back(what + ": no file of that name; took " +
                                    named(chosen.filename().string()) +
                                    ", the one file whose name differs only in letter case");
        }
        file.source = fs::weakly_canonical(chosen, error);
        if (error) file.source = chosen;
        origin = file.source.string();
        if (reuse(origin)) return;
        if (const std::string reason = undecodable(readBytes(chosen)); !reason.empty()) {
            report_.dropped.push_back(what + ": " + validUtf8(chosen.string()) +
                                      " is not an image velk decodes (" + reason + ")");
            return;
        }
        // The file name as it is, with a suffix when another source already took it.
        const std::string wanted = safeFileName(validUtf8(chosen.filename().string()));
        std::string name = wanted;
        for (int n = 2;; ++n) {
            const auto taken = names_.find(name);
            if (taken == names_.end() || taken->second == origin) break;
            const fs::path w2(wanted);
            name = w2.stem().string() + "_" + std::to_string(n) + w2.extension().string();
        }
        file.name = name;
    }
    use(file.name);
    if (names_.emplace(file.name, origin).second) {
        files.push_back(std::move(file));
        ++report_.textures;
    }
}


// ---------------------------------------------------------------------------------------------------
// The output folder

void OutputFolder::create() {
    std::error_code error;
    fs::path missing = directory_;
    std::vector<fs::path> absent;
    while (!missing.empty() && !fs::exists(missing, error)) {
        absent.push_back(missing);
        if (missing.parent_path() == missing) break;
        missing = missing.parent_path();
    }
    for (auto it = absent.rbegin(); it != absent.rend(); ++it) {
        if (!fs::create_directory(*it, error) && error)
            throw ConvertError("cannot make the output folder " + it->string() + ": " + error.message());
        made_.push_back(*it);
    }
    if (!fs::is_directory(directory_, error))
        throw ConvertError("cannot write there: " + directory_.string() + " is not a directory");
}

std::string OutputFolder::place(const OutputFile& file) {
    const std::vector<unsigned char> bytes = file.source.empty() ? file.bytes : readBytes(file.source);
    const fs::path wanted(file.name);
    std::string name = file.name;
    for (int n = 2;; ++n) {
        const fs::path target = directory_ / name;
        std::error_code error;
        if (!taken_.contains(name)) {
            if (!fs::exists(target, error)) {
                taken_.insert(name);
                written_.push_back(target);
                writeBytes(target, bytes.data(), bytes.size());
                return name;
            }
            if (fs::is_regular_file(target, error) && readBytes(target) == bytes) {
                taken_.insert(name);
                return name;
            }
        }
        name = wanted.stem().string() + "_" + std::to_string(n) + wanted.extension().string();
    }
}

void OutputFolder::write(const fs::path& path, const std::string& bytes) {
    written_.push_back(path);
    writeBytes(path, bytes.data(), bytes.size());
}

void OutputFolder::undo() noexcept {
    std::error_code error;
    for (const fs::path& path : written_) fs::remove(path, error);
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, error); // only when empty
}

} // namespace velk::convert
