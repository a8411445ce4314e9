// velk_convert: models exported by modelling tools (FBX, glTF 2, Collada, OBJ, DirectX .x, ...) into
// `.g3dj` files that velk loads. See `velk_convert --help`.
#include "convert.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return velk::convert::run(arguments, std::cout, std::cerr);
}
