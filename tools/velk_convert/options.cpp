/*
 * Turns velk_convert's arguments into Options, raising UsageError with a message for anything it
 * cannot accept. parseArguments walks the arguments once, sorting them into file names and
 * options. Numeric values go through parseCount and parseScale, which refuse trailing text. Checks
 * that involve several options, the file count and the output extension run after the walk, and
 * they are skipped when help is asked for.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>

namespace velk::convert {

namespace {

// from_chars must consume the whole text, so "12x" is refused. So are a leading '+' or space,
// which from_chars does not accept, and a number beyond int, which sets ec.
int parseCount(std::string_view option, std::string_view text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end || value < low || value > high)
        throw UsageError(std::string(option) + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + std::string(text) + "'");
    return value;
}

// Also refuses "nan" and "inf", which from_chars can parse, and zero or negative factors; the
// negated comparison rejects NaN as well.
double parseScale(std::string_view option, std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end || !std::isfinite(value) || !(value > 0.0))
        throw UsageError(std::string(option) + " wants a number above 0 (0.01 for centimetres to metres), not '" +
                         std::string(text) + "'");
    return value;
}

} // namespace

Options parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", any text not starting with '-', and everything after "--" are file names.
        // This lets "--" introduce a file whose name starts with '-'.
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // --name=value or --name value (and the short forms -b 16).
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        // Only long options take an attached "=value": "-b=16" keeps the whole text as its name
        // and is refused as unknown.
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        // Uses the attached value, or else consumes the next argument even when it starts with
        // '-'. In "-b -w", "-w" becomes the value of -b, and parseCount then refuses it.
        auto takeValue = [&]() -> const std::string& {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
                value = arguments[++i];
                hasValue = true;
            }
            return value;
        };
        // Flags refuse an attached value, so "--help=yes" fails.
        auto noValue = [&] {
            if (hasValue) throw UsageError(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            noValue();
            options.help = true;
        } else if (name == "-f" || name == "--flip-uv") {
            noValue();
            options.flipTexCoords = true;
        } else if (name == "--in-process") {
            noValue();
            options.inProcess = true;
        } else if (name == "--up-axis") {
            const std::string& axis = takeValue();
            if (axis == "y" || axis == "Y")
                options.upAxis = UpAxis::Y;
            else if (axis == "z" || axis == "Z")
                options.upAxis = UpAxis::Z;
            else
                throw UsageError("--up-axis wants y or z, not '" + axis + "'");
        } else if (name == "--scale") {
            options.scale = parseScale(name, takeValue());
        } else if (name == "-b" || name == "--max-bones") {
            // This range only bounds the number. The limit that matters is checked after the walk
            // against --max-weights, whichever order the two options came in.
            options.maxBones = parseCount(name, takeValue(), 1, 1 << 20);
        } else if (name == "-w" || name == "--max-weights") {
            options.maxWeights = parseCount(name, takeValue(), 1, 8);
        } else if (name == "-v" || name == "--max-vertices") {
            // At least 3 so one triangle fits; 65536 is the most that 16-bit indices address.
            options.maxVertices = parseCount(name, takeValue(), 3, 65536);
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    }
    // When help is asked for, files and limits go unchecked, so "velk_convert -h" alone succeeds.
    if (options.help) return options;
    if (files.size() != 2)
        throw UsageError(files.size() < 2 ? "needs an input file and an output file"
                                          : "takes one input file and one output file, got " +
                                                std::to_string(files.size()) + " file names");
    options.input = files[0];
    options.output = files[1];
    // Each of a triangle's three vertices can carry maxWeights distinct bones. The defaults 12 and
    // 4 meet this exactly, while -w 5 alone needs -b 15.
    if (options.maxBones < 3 * options.maxWeights)
        throw UsageError("--max-bones (" + std::to_string(options.maxBones) +
                         ") must be at least three times --max-weights (" +
                         std::to_string(options.maxWeights) + "): one triangle can need that many bones");
    // The one format velk reads: a model written under another format's name (duck.glb) would be
    // taken for that format by every other tool.
    const std::string extension = std::filesystem::path(options.output).extension().string();
    // The extension is compared case-insensitively with ".g3dj": "Duck.G3DJ" passes, but
    // "duck.g3dj.bak" and a name without an extension fail.
    if (extension.size() != 5 || !std::equal(extension.begin(), extension.end(), ".g3dj", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        throw UsageError("the output file's name must end in .g3dj, the format velk reads, not '" +
                         options.output + "'");
    return options;
}

std::string helpText() {
    return R"(Usage: velk_convert [options] INPUT OUTPUT.g3dj

Converts a model exported by a modelling tool into a .g3dj file that velk loads.
Reads FBX (.fbx), glTF 2 (.gltf, .glb), Collada (.dae), Wavefront OBJ (.obj),
DirectX (.x) and the other formats of the Open Asset Import Library.

Writes triangles with positions, normals, texture coordinates and vertex
colours (when the source has them) and, for skinned meshes, bone weights;
materials with their colours and diffuse texture (copied next to the output,
or written there when the source embeds it); the node tree; and the node
animations, each keyframe carrying only the components that move.

Options:
  -b, --max-bones N     most bones one mesh part may use; larger parts are
                        split (default 12, the default shader's bone array;
                        at least 3 x --max-weights)
  -w, --max-weights N   most bone weights per vertex, 1 to 8; the smallest are
                        dropped and the rest renormalised (default 4)
  -v, --max-vertices N  most vertices per mesh, 3 to 65536 (16-bit indices);
                        larger meshes are split (default 65536)
      --up-axis y|z     the axis the source stands on; z turns it to velk's y up
                        (default: the one the source declares when the importer
                        reports it, as FBX files do; otherwise as stored)
      --scale FACTOR    multiplies every length of the model (node positions,
                        vertices, bind poses, animated positions): 0.01 turns
                        centimetres into metres. Default: a source that
                        declares its unit (FBX files do) is written in metres;
                        otherwise 1. --scale 1 keeps the source's numbers. A
                        Collada file's unit is applied by the importer at the
                        root node and is kept whatever --scale says
  -f, --flip-uv         flip pictures vertically on the model: for sources whose
                        pictures are stored upside down (by default a picture
                        shows as the source's own convention places it)
      --in-process      read the input in this process, not in a child process
                        (for debuggers; a file that crashes the importer then
                        ends the program instead of being reported)
  -h, --help            show this text

The output's name must end in .g3dj.

Progress and a summary (what was written, the unit and scale, the model's
size, what was dropped and why) go to standard error. Exit status 0 on
success, 1 on any failure (a length that --scale takes beyond what a 32-bit
float holds among them); on failure nothing is written.
)";
}

} // namespace velk::convert
