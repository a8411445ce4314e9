// Built with a bare compiler line, without the JSON library's CMake settings (no -pthread, no
// threading macro): a parsed document must still free cleanly when it goes out of scope.
#include "velk/platform/json.h"

#include <cstdio>
#include <utility>

int main() {
    {
        auto document = velk::platform::JsonDocument::parse(R"({"nodes": [1, 2.5, "x"]})");
        auto moved = std::move(document);
        if (moved.root()["nodes"].array()[0].integer() != 1) return 1;
    }
    std::puts("plain build: document freed cleanly");
    return 0;
}
