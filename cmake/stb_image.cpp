// The image decoder compiled from the header that libstb-dev ships, for the fuzz build: compiled here it
// carries the fuzzer's coverage instrumentation and the sanitizers' checks on its reads and writes, so
// the image fuzz target explores the decoder itself. Other builds link the system's prebuilt libstb.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
