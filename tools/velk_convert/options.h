// Command line of velk_convert: `velk_convert [options] INPUT OUTPUT.g3dj`.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk::convert {

/// The axis a source stands on; velk's is +Y.
enum class UpAxis { Y, Z };

struct Options {
    std::string input;
    std::string output;
    /// Most bones one mesh part may use: the size of the default shader's bone array.
    int maxBones = 12;
    /// Most bone weights one vertex keeps; the rest are dropped and the kept ones renormalised.
    int maxWeights = 4;
    /// Most vertices of one mesh; 16-bit indices address at most 65536.
    int maxVertices = 65536;
    /// Texture coordinates are written as the importer gives them, (u, v), instead of (u, 1 - v): for
    /// sources whose pictures are stored the other way up.
    bool flipTexCoords = false;
    /// The source's up axis; none: the one the source declares, when the importer reports it, else Y.
    std::optional<UpAxis> upAxis;
    /// Every length of the model (node and key translations, vertices, bind poses) is multiplied by it.
    /// None: the source's declared unit turned into metres, when the importer reports one, else 1.
    std::optional<double> scale;
    /// Converts in this process instead of a child process (for debuggers): a file that crashes
    /// the importer then ends the program.
    bool inProcess = false;
    bool help = false;
};

/// A command line that does not make sense; the message says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The options of `arguments` (without the program name). Raises `UsageError`, also for an output
/// whose name does not end in `.g3dj`.
Options parseArguments(const std::vector<std::string>& arguments);

/// The text of --help.
std::string helpText();

} // namespace velk::convert
