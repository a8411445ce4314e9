/*
 * Splits a program's arguments into the one known option and everything else. `--fixed-step`
 * consumes the next argument as its value, any other argument starting with "--" raises, and all
 * remaining arguments are kept in order.
 */
#include "options.h"

#include "velk/error.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace examples {

Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--fixed-step") {
            if (i + 1 >= argc) throw velk::Exception("--fixed-step needs a number of seconds");
            const char* text = argv[++i];
            char* end = nullptr;
            const float step = std::strtof(text, &end);
            // The whole text must parse to a finite value above 0: "0.5s" fails on its trailing
            // character, "inf" and "nan" fail isfinite, and "0" or "-1" fail the bound.
            if (end == text || *end != '\0' || !std::isfinite(step) || step <= 0.0f)
                throw velk::Exception(std::string("--fixed-step needs a number of seconds above 0, not '") +
                                      text + "'");
            options.fixedTimeStep = step;
        } else if (argument.starts_with("--")) {
            throw velk::Exception("unknown option " + std::string(argument) +
                                  " (known: --fixed-step SECONDS)");
        } else {
            options.arguments.emplace_back(argument);
        }
    }
    return options;
}

} // namespace examples
