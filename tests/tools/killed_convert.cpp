// velk_convert whose conversion ends by SIGKILL once its pictures are written, as the system's
// out-of-memory killer could end it: the converter's tests run it to see what a killed conversion
// leaves in the output folder.
#include "convert.h"
#include "output_folder.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    velk::convert::afterPicturesWritten = [] { ::raise(SIGKILL); };
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return velk::convert::run(arguments, std::cout, std::cerr);
}
