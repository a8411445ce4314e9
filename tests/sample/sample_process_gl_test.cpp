// The sample program as a person runs it, under the test display: closing its window ends it with
// status 0 and its start-up lines; a missing shader source or a model file without "materials" end
// it with status 1 and the reason on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string kTitle = "velk: animated characters";

std::string readWhole(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Outcome {
    int status = -1; // -1: did not exit normally
    std::string out, err;
};

/// A folder with its own copy of data/, for runs that need a damaged one.
class SampleFolder {
public:
    SampleFolder()
        : path_(fs::path(testing::TempDir()) /
                ("velk_sample_" + std::to_string(::getpid()) + "_" + std::to_string(++count_))) {
        fs::create_directories(path_);
        fs::copy(fs::path(VELK_SOURCE_DIR) / "data", path_ / "data", fs::copy_options::recursive);
    }
    ~SampleFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

    /// Starts the sample in this folder; standard output and error go to files.
    pid_t start() const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(path_.c_str()) != 0) ::_exit(127);
            if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) ::_exit(127);
            ::execl(VELK_SAMPLE_PROGRAM, VELK_SAMPLE_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    /// True while the process has not ended; it stays to be waited for by `finish`.
    static bool running(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    /// Waits up to `timeout` for the process to end; kills it when it does not.
    Outcome finish(pid_t pid, std::chrono::seconds timeout) const {
        Outcome outcome;
        int raw = 0;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (::waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
                ADD_FAILURE() << "the sample did not end within " << timeout.count() << " s";
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = readWhole(path_ / "out.txt");
        outcome.err = readWhole(path_ / "err.txt");
        return outcome;
    }

private:
    fs::path path_;
    static inline int count_ = 0;
};

TEST(SampleProgram, ClosingTheWindowEndsItWithStatus0AfterItsStartUpLines) {
    SampleFolder folder;
    const pid_t pid = folder.start();
    ASSERT_GT(pid, 0);
    // The window appears once the context is made; ask it to close the way a window manager does.
    // Tests in this process may show windows of the same title on the display, and a request can come
    // before the window listens: once asked, ask again every two seconds until the program has ended.
    const std::string close = std::string("'" VELK_CLOSE_WINDOW "' '") + kTitle + "' 2>/dev/null";
    int asks = 0;
    for (int tick = 0; tick < 3600 && SampleFolder::running(pid); ++tick) { // 3 minutes on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (asks > 0 && tick % 40 != 0) continue;
        // Frames are running once the models are loaded (their log line is out).
        if (readWhole(folder.path() / "out.txt").find("Model character_male_0 has 1 materials") ==
            std::string::npos)
            continue;
        if (std::system(close.c_str()) == 0) ++asks;
    }
    EXPECT_GT(asks, 0) << "no window titled " << kTitle << "; the program wrote:\n"
                       << readWhole(folder.path() / "out.txt") << readWhole(folder.path() / "err.txt");
    const Outcome outcome = folder.finish(pid, std::chrono::seconds(20));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("Created window with size: 1280:720\n"));
    EXPECT_THAT(outcome.out, HasSubstr("Loaded GL: gl33\n"));
    EXPECT_THAT(outcome.out, HasSubstr("EVENT: closeCallback()"));
    EXPECT_EQ(outcome.err, "");
}

TEST(SampleProgram, BrokenDataEndsItWithStatus1AndTheReason) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& data);
        const char* reason;
    };
    const Case cases[] = {
        {"no vertex shader source", [](const fs::path& data) { fs::remove(data / "default.vert"); },
         "Cannot read file: data/default.vert"},
        {"knight without materials",
         [](const fs::path& data) {
             std::string text = readWhole(data / "knight.g3dj");
             const auto at = text.find("  \"materials\":");
             const auto end = text.find('\n', at);
             ASSERT_NE(at, std::string::npos);
             text.erase(at, end - at + 1);
             std::ofstream(data / "knight.g3dj", std::ios::trunc) << text;
         },
         "Key not found: materials"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder;
        c.damage(folder.path() / "data");
        const Outcome outcome = folder.finish(folder.start(), std::chrono::seconds(30));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, HasSubstr(c.reason));
        EXPECT_THAT(outcome.err, testing::Not(HasSubstr("call trace"))); // a mistake in the data, not velk's
    }
}

} // namespace
