// Shared pieces of the converter's tests: the third-party test models, scratch directories, running
// the converter in-process or as a program, and an importer-side reference for node poses and
// skinning that does not go through the converter's records or velk's sampler.
#pragma once

#include "convert.h"

#include "velk/gfx/model_instance.h"
#include "velk/math.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velk::test::convert {

namespace fs = std::filesystem;

/// Where Debian's assimp-testmodels puts the models.
inline const fs::path kModels = "/usr/share/assimp/models";

/// The test model's path, or empty when the package is not installed.
inline std::string testModel(const std::string& relative) {
    const fs::path path = kModels / relative;
    return fs::exists(path) ? path.string() : std::string();
}

#define VELK_REQUIRE_MODEL(variable, relative)                               \
    const std::string variable = ::velk::test::convert::testModel(relative); \
    if (variable.empty()) GTEST_SKIP() << "test model " << (relative) << " not installed (assimp-testmodels)"

/// A fresh directory removed with everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory() {
        static int count = 0;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::path(testing::TempDir()) / ("velk_convert_" + std::to_string(::getpid()) + "_" +
                                                std::to_string(++count) + "_" + (info ? info->name() : "x"));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const fs::path& path() const noexcept { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Outcome {
    int status = -1; ///< exit status, -1 when killed
    int signal = 0;  ///< the signal that ended the program, 0 when it exited
    bool timedOut = false;
    std::string out, err;
};

/// The converter in-process, with its streams captured.
inline Outcome convertInProcess(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    Outcome outcome;
    outcome.status = velk::convert::run(arguments, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

/// `program` (the converter or a test's build of it), with at most `memoryLimit` bytes of address space
/// and `seconds` of time.
inline Outcome runProgramFile(const std::string& program, const std::vector<std::string>& arguments,
                              const fs::path& scratch, rlim_t memoryLimit = rlim_t(2) << 30,
                              unsigned seconds = 60) {
    const std::string outPath = (scratch / "program.out").string(),
                      errPath = (scratch / "program.err").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves far more address space than any limit worth setting; its own
        // allocator stops requests over 1 GiB instead. Its findings end a process with status 86,
        // distinct from the converter's 1 (the converter reports its child ending so as a crash),
        // and the importer's leaks on refused files are not ours.
        (void)memoryLimit;
        ::setenv("ASAN_OPTIONS", "exitcode=86:detect_leaks=0:max_allocation_size_mb=1024", 1);
#else
        const rlimit memory{memoryLimit, memoryLimit};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
        std::vector<char*> argv;
        std::string name = program;
        argv.push_back(name.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(name.c_str(), argv.data());
        ::_exit(127);
    }
    Outcome outcome;
    int raw = 0;
    for (unsigned waited = 0;; waited += 10) {
        const pid_t done = ::waitpid(child, &raw, WNOHANG);
        if (done == child) break;
        if (waited >= seconds * 1000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &raw, 0);
            outcome.timedOut = true;
            break;
        }
        ::usleep(10000);
    }
    if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) outcome.signal = WTERMSIG(raw);
    outcome.out = readFile(outPath);
    outcome.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return outcome;
}

/// The converter program, with at most `memoryLimit` bytes of address space and `seconds` of time.
inline Outcome runProgram(const std::vector<std::string>& arguments, const fs::path& scratch,
                          rlim_t memoryLimit = rlim_t(2) << 30, unsigned seconds = 60) {
    return runProgramFile(VELK_CONVERT, arguments, scratch, memoryLimit, seconds);
}

// ---------------------------------------------------------------------------------------------------
// The importer's side: node poses sampled straight from its animation channels (linear keys,
// spherical interpolation of rotations by the importer's own quaternion code, held before the first
// and after the last key), composed down the importer's node tree in double precision.

inline aiMatrix4x4t<double> toDouble(const aiMatrix4x4& m) {
    return aiMatrix4x4t<double>(m.a1, m.a2, m.a3, m.a4, m.b1, m.b2, m.b3, m.b4, m.c1, m.c2, m.c3, m.c4, m.d1,
                                m.d2, m.d3, m.d4);
}

template <class Key>
std::vector<const Key*> sortedKeys(const Key* keys, unsigned count) {
    std::vector<const Key*> sorted;
    for (unsigned i = 0; i < count; ++i) sorted.push_back(&keys[i]);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Key* a, const Key* b) { return a->mTime < b->mTime; });
    return sorted;
}

/// The bracketing pair and the factor between them, keys held outside their span.
template <class Key>
std::pair<const Key*, std::pair<const Key*, double>> bracket(const std::vector<const Key*>& keys,
                                                             double ticks) {
    if (ticks <= keys.front()->mTime || keys.size() == 1) return {keys.front(), {keys.front(), 0.0}};
    if (ticks >= keys.back()->mTime) return {keys.back(), {keys.back(), 0.0}};
    std::size_t i = 0;
    while (keys[i + 1]->mTime < ticks) ++i;
    const double span = keys[i + 1]->mTime - keys[i]->mTime;
    return {keys[i], {keys[i + 1], span > 0.0 ? (ticks - keys[i]->mTime) / span : 1.0}};
}

inline aiMatrix4x4t<double> sampleChannel(const aiNodeAnim& channel, const aiNode& node, double ticks) {
    aiVector3D restScale, restPosition;
    aiQuaternion restRotation;
    node.mTransformation.Decompose(restScale, restRotation, restPosition);
    aiVector3D position = restPosition, scale = restScale;
    aiQuaternion rotation = restRotation;
    if (channel.mNumPositionKeys) {
        const auto [a, b] = bracket(sortedKeys(channel.mPositionKeys, channel.mNumPositionKeys), ticks);
        position = a->mValue + (b.first->mValue - a->mValue) * static_cast<float>(b.second);
    }
    if (channel.mNumRotationKeys) {
        const auto [a, b] = bracket(sortedKeys(channel.mRotationKeys, channel.mNumRotationKeys), ticks);
        aiQuaternion::Interpolate(rotation, a->mValue, b.first->mValue, static_cast<float>(b.second));
        rotation.Normalize();
    }
    if (channel.mNumScalingKeys) {
        const auto [a, b] = bracket(sortedKeys(channel.mScalingKeys, channel.mNumScalingKeys), ticks);
        scale = a->mValue + (b.first->mValue - a->mValue) * static_cast<float>(b.second);
    }
    const aiMatrix3x3 r = rotation.GetMatrix();
    aiMatrix4x4t<double> m;
    for (unsigned row = 0; row < 3; ++row) {
        m[row][0] = double(r[row][0]) * scale.x;
        m[row][1] = double(r[row][1]) * scale.y;
        m[row][2] = double(r[row][2]) * scale.z;
        m[row][3] = position[row];
    }
    return m;
}

/// Global transforms of every node of the importer's tree, posed by `animation` at `seconds` (or in
/// the rest pose when `animation` is null).
inline std::map<const aiNode*, aiMatrix4x4t<double>>
importerPose(const aiScene& scene, const aiAnimation* animation, double seconds) {
    std::map<const aiNode*, const aiNodeAnim*> channels;
    if (animation)
        for (unsigned c = 0; c < animation->mNumChannels; ++c)
            if (const aiNode* node = scene.mRootNode->FindNode(animation->mChannels[c]->mNodeName))
                channels.emplace(node, animation->mChannels[c]);
    const double ticksPerSecond =
        animation && animation->mTicksPerSecond > 0.0 ? animation->mTicksPerSecond : 25.0;
    std::map<const aiNode*, aiMatrix4x4t<double>> global;
    auto walk = [&](auto& self, const aiNode* node, const aiMatrix4x4t<double>& parent) -> void {
        const auto channel = channels.find(node);
        const aiMatrix4x4t<double> local =
            channel != channels.end() ? sampleChannel(*channel->second, *node, seconds * ticksPerSecond)
                                      : toDouble(node->mTransformation);
        const aiMatrix4x4t<double> own = parent * local;
        global[node] = own;
        for (unsigned i = 0; i < node->mNumChildren; ++i) self(self, node->mChildren[i], own);
    };
    walk(walk, scene.mRootNode, aiMatrix4x4t<double>());
    return global;
}

/// Largest absolute difference between velk's matrix (column-major) and the importer's (row-major).
inline double matrixDifference(const velk::math::Mat4& velk, const aiMatrix4x4t<double>& importer) {
    double worst = 0.0;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            worst = std::max(worst,
                             std::abs(double(velk.m[static_cast<std::size_t>(column * 4 + row)]) -
                                      importer[static_cast<unsigned>(row)][static_cast<unsigned>(column)]));
    return worst;
}

} // namespace velk::test::convert
