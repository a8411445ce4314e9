// Runs the engine helper program and collects its exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velk::test {

struct HelperOutcome {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/// `environment` is prepended to the command ("NAME=value ..."), `scenario` is the helper's argument.
inline HelperOutcome runHelper(const std::string& scenario, const std::string& environment = "") {
    // Named after this process, so tests running at the same time never share the files.
    static int runs = 0;
    const std::string base = testing::TempDir() + "velk_engine_helper_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++runs);
    const std::string command =
        environment + " '" VELK_ENGINE_HELPER "' " + scenario + " >'" + base + ".out' 2>'" + base + ".err'";
    const int raw = std::system(command.c_str());
    HelperOutcome outcome;
    outcome.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = readWhole(base + ".out");
    outcome.err = readWhole(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return outcome;
}

} // namespace velk::test
