// The command-line options the examples take besides their own arguments:
//
//   --fixed-step SECONDS   every frame advances by SECONDS, whatever the clock says, so that what the
//                          program shows after n frames does not depend on how fast the machine runs
//                          (for tests and recordings)
//
//     const examples::Options options = examples::parseOptions(argc, argv);  // raises on a bad option
//     config.fixedTimeStep = options.fixedTimeStep;
//     options.arguments;                                                     // the rest, in order
#pragma once

#include <string>
#include <vector>

namespace examples {

struct Options {
    float fixedTimeStep = 0.0f;         ///< 0: frames take the measured time
    std::vector<std::string> arguments; ///< what is not an option, in order, without the program name
};

/// Reads the options from a program's arguments. Raises `velk::Exception` naming the option for an
/// unknown option ("--" followed by anything else), a missing value or a step that is not a number of
/// seconds above 0.
Options parseOptions(int argc, const char* const* argv);

} // namespace examples
