// Names as velk_convert writes them: text made valid UTF-8, ids made unique, file names made safe,
// and the small phrases of the summary ("3 vertices", 'name').
#pragma once

#include <assimp/mesh.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace velk::convert {

/// `text` with every byte that is not part of a valid UTF-8 sequence replaced by '?': velk reads
/// model files as UTF-8 and refuses anything else, and names come from files of any encoding.
std::string validUtf8(std::string_view text);

/// A name safe as a file name on every system: letters, digits, '-', '_' and '.'.
std::string safeFileName(std::string_view text);

/// Hands out distinct ids: the wanted name when it is free, otherwise the name with "_2", "_3", ...
class Ids {
public:
    std::string unique(std::string_view wanted, std::string_view fallback);

private:
    std::set<std::string> used_;
};

/// "1 vertex", "3 vertices".
std::string plural(std::size_t count, std::string_view one, std::string_view many);
/// The name in quotes, as valid UTF-8: 'name'.
std::string named(std::string_view name);
/// "mesh 'name'", or "mesh 3" for a mesh without a name.
std::string describeMesh(const aiMesh& mesh, unsigned index);

} // namespace velk::convert
