/*
 * Cleans names from source files into text velk_convert can write. Bytes that are not valid UTF-8
 * become '?', and characters outside a small set become '_' for file names. Ids hands out distinct
 * ids by adding a counter to taken names, and the summary phrases quote names through validUtf8.
 */
#include "names.h"

#include <cstdint>

namespace velk::convert {

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 1 for ASCII and 2 to 4 for the multi-byte lead
        // forms. A continuation byte, or any other byte, in lead position gets 0 and is replaced.
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length != 0 && i + length <= text.size();
        std::uint32_t code = length == 1   ? byte
                             : length == 2 ? byte & 0x1Fu
                             : length == 3 ? byte & 0x0Fu
                                           : byte & 0x07u;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid either.
        if (valid &&
            ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
             (length == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only the one bad byte is skipped, so good text after a broken sequence survives: the
            // bytes C3 41 give "?A".
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

std::string safeFileName(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        out.push_back(plain ? c : '_');
    }
    // An empty name, or one starting with '.' (hidden, "." or ".."), gets a leading '_': ""
    // becomes "_" and ".." becomes "_..".
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

std::string Ids::unique(std::string_view wanted, std::string_view fallback) {
    std::string base = validUtf8(wanted);
    if (base.empty()) base = fallback;
    if (used_.insert(base).second) return base;
    // Suffixes count up from 2 until one is free: with "a" and "a_2" taken, "a" becomes "a_3".
    // Every returned id is recorded, so a later request for "a_3" gets "a_3_2".
    for (int n = 2;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (used_.insert(candidate).second) return candidate;
    }
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string named(std::string_view name) { return "'" + validUtf8(name) + "'"; }

std::string describeMesh(const aiMesh& mesh, unsigned index) {
    return mesh.mName.length ? "mesh " + named(mesh.mName.C_Str()) : "mesh " + std::to_string(index);
}

} // namespace velk::convert
