/*
 * Tests the logging layer. VELK_LOG fills %s placeholders with each argument's text form and
 * records level, file, line and a dotted qualified function name. Records below a logger's
 * minimum, or logged with no logger on the thread, evaluate no argument and allocate nothing.
 * Accepted records allocate nothing once the thread's buffers are sized. FileLogger creates parent
 * folders, appends across runs and writes each record as one timestamped line, even from several
 * threads.
 */
#include "velk/platform/log.h"

#include "support/allocation_counter.h"
#include "support/capture_logger.h"
#include "support/message_of.h"
#include "velk/core.h"
#include "velk/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velk::testlog {

// Widget and freeFunction log from a member function and a free function in a named namespace.
// Each returns the line of its VELK_LOG so the record's line can be checked.
struct Widget {
    int build(int width);
};

int Widget::build(int width) {
    VELK_LOG(info, "built with width %s", width);
    // __LINE__ - 1 is the line of the VELK_LOG just above.
    return __LINE__ - 1;
}

int freeFunction() {
    VELK_LOG(error, "failed: %s", "reason");
    return __LINE__ - 1;
}

} // namespace velk::testlog

namespace {

using velk::platform::LogLevel;
using velk::test::ScopedCaptureLogger;

// Shape has a free toString, Plain has none, and Named has a member toString. The expected text
// shows each form being picked, with Plain printing its underlying number.
enum class Shape { square, circle };
std::string_view toString(Shape s) { return s == Shape::square ? "square" : "circle"; }
enum class Plain { a, b, c };
struct Named {
    std::string toString() const { return "named"; }
};

// Runs one info record through a fresh CaptureLogger and returns its message; at(0) throws if the
// record was not captured.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    velk::test::CaptureLogger logger;
    logger.log(LogLevel::info, __FILE__, __LINE__, __PRETTY_FUNCTION__, fmt, args...);
    return logger.messages().at(0);
}

TEST(Log, FormatsEachArgumentByItsTextForm) {
    const char* nullText = nullptr;
    struct Case {
        std::string actual;
        std::string expected;
    };
    // %s, %d, %u and %f each take the next argument. %x and a trailing % take none and stay as
    // written, and %% gives one %. Placeholders left without arguments stay literal, and extra
    // arguments are dropped.
    const Case cases[] = {
        {format("Created window with size: %s:%s", 1280, 720), "Created window with size: 1280:720"},
        {format("Unsupported attribute: %s", "TEXCOORD9"), "Unsupported attribute: TEXCOORD9"},
        {format("%s|%s", std::string("owned"), std::string_view("view")), "owned|view"},
        {format("%d %u %f", -5, 7u, 0.5), "-5 7 0.5"},
        {format("%s %s", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()),
         "-9223372036854775808 18446744073709551615"},
        {format("%s %s", 0.1f, 0.1), "0.1 0.1"},
        {format("%s %s %s", true, 'c', static_cast<std::uint8_t>(200)), "true c 200"},
        {format("%s %s", LogLevel::warning, Shape::circle), "warning circle"},
        {format("%s", Plain::c), "2"},
        {format("%s", Named{}), "named"},
        {format("%s", nullText), "null"},
        {format("100%% of %s", 3), "100% of 3"},
        {format("%s and %s", 1), "1 and %s"},
        {format("only %s", 1, 2), "only 1"},
        {format("%x %s", 1), "%x 1"},
        {format("trailing %"), "trailing %"},
        {format("no arguments"), "no arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Log, LevelNames) {
    const std::pair<LogLevel, const char*> cases[] = {
        {LogLevel::all, "all"},         {LogLevel::trace, "trace"}, {LogLevel::info, "info"},
        {LogLevel::warning, "warning"}, {LogLevel::error, "error"}, {LogLevel::critical, "critical"},
        {LogLevel::fatal, "fatal"},
    };
    for (auto [level, name] : cases) EXPECT_STREQ(velk::platform::levelName(level), name);
}

TEST(Log, AcceptsRecordsAtOrAboveTheMinimum) {
    struct Case {
        LogLevel minimum;
        LogLevel record;
        bool accepted;
    };
    // A record passes when its level is at or above the minimum. At all everything passes, and at
    // fatal only fatal passes.
    const Case cases[] = {
        {LogLevel::all, LogLevel::trace, true},       {LogLevel::all, LogLevel::fatal, true},
        {LogLevel::info, LogLevel::trace, false},     {LogLevel::info, LogLevel::info, true},
        {LogLevel::info, LogLevel::error, true},      {LogLevel::error, LogLevel::warning, false},
        {LogLevel::fatal, LogLevel::critical, false}, {LogLevel::fatal, LogLevel::fatal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(velk::platform::levelName(c.minimum));
        velk::test::CaptureLogger logger(c.minimum);
        EXPECT_EQ(logger.accepts(c.record), c.accepted);
        // log applies the same test, so a rejected record leaves records() empty.
        logger.log(c.record, "f.cpp", 1, "void f()", "m");
        EXPECT_EQ(logger.records().size(), c.accepted ? 1u : 0u);
    }
}

TEST(Log, RejectedRecordEvaluatesNoArgumentAndAllocatesNothing) {
    int evaluated = 0;
    // expensive both counts its calls and allocates, so a rejected VELK_LOG must show neither
    // effect.
    auto expensive = [&] {
        ++evaluated;
        return std::string(100, 'x');
    };
    {
        ScopedCaptureLogger capture(LogLevel::warning);
        const std::size_t before = velk::test::allocationCount();
        VELK_LOG(info, "value %s", expensive());
        VELK_LOG(trace, "value %s", expensive());
        EXPECT_EQ(velk::test::allocationCount(), before);
        EXPECT_EQ(evaluated, 0);
        EXPECT_TRUE(capture.records().empty());

        // error is above warning, so this record is accepted and its argument evaluated once.
        VELK_LOG(error, "value %s", expensive());
        EXPECT_EQ(evaluated, 1);
    }
    // Without a logger on the thread nothing is evaluated either.
    ASSERT_EQ(velk::core::Core::logger(), nullptr);
    VELK_LOG(fatal, "value %s", expensive());
    EXPECT_EQ(evaluated, 1);
}

TEST(Log, SteadyAcceptedRecordsAllocateNothing) {
    // Sink accepts every level and keeps only a byte total, so any counted allocation comes from
    // the logging path.
    struct Sink : velk::platform::Logger {
        Sink() : Logger(LogLevel::all) {}
        std::size_t bytes = 0;
        void writeLogMsg(const velk::platform::LogRecord& r) override {
            bytes += r.message.size() + r.function.size();
        }
    } sink;
    auto write = [&] { VELK_LOG_TO(&sink, info, "frame %s took %s ms (%s)", 42, 16.5f, "ok"); };
    write(); // the thread's buffers take their size
    const std::size_t before = velk::test::allocationCount();
    // With the buffers sized by the first write, a hundred more must not allocate once.
    for (int i = 0; i < 100; ++i) write();
    EXPECT_EQ(velk::test::allocationCount(), before);
    EXPECT_GT(sink.bytes, 0u);
}

TEST(Log, RecordCarriesFileLineAndQualifiedFunction) {
    ScopedCaptureLogger capture;
    velk::testlog::Widget widget;
    const int memberLine = widget.build(1280);
    const int freeLine = velk::testlog::freeFunction();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);

    EXPECT_EQ(records[0].level, LogLevel::info);
    // The recorded function drops the return type and parameters and joins scopes with dots.
    EXPECT_EQ(records[0].function, "velk.testlog.Widget.build");
    EXPECT_EQ(records[0].line, memberLine);
    EXPECT_EQ(records[0].message, "built with width 1280");
    // Only the ending is compared, because the full path depends on where the build runs.
    EXPECT_TRUE(records[0].file.ends_with("platform/log_test.cpp")) << records[0].file;

    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].function, "velk.testlog.freeFunction");
    EXPECT_EQ(records[1].line, freeLine);
    EXPECT_EQ(records[1].message, "failed: reason");
}

TEST(Log, QualifiedFunctionNames) {
    // Template arguments, parameters and cv or ref qualifiers are dropped, and both spellings of
    // an anonymous namespace vanish. A lambda becomes lambda, operator names stay whole, and
    // unbalanced text yields an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"void velk::gfx::modelloader::parseMaterials(const std::string&)",
         "velk.gfx.modelloader.parseMaterials"},
        {"bool velk::graphics::Graphics::createContext()", "velk.graphics.Graphics.createContext"},
        {"velk::graphics::Graphics::Graphics(std::shared_ptr<velk::core::IApp>, const "
         "velk::engine::Configuration&)",
         "velk.graphics.Graphics.Graphics"},
        {"static std::shared_ptr<velk::platform::Logger>& velk::core::Core::logger()",
         "velk.core.Core.logger"},
        {"std::shared_ptr<_Tp> velk::pool::Pool<T>::obtain() [with T = velk::gfx::Renderable]",
         "velk.pool.Pool.obtain"},
        {"std::map<int, std::vector<int> > velk::a::B<int, 3>::c(int (*)(int)) const volatile &&",
         "velk.a.B.c"},
        {"int main()", "main"},
        {"void {anonymous}::helper(int)", "helper"},
        {"void velk::{anonymous}::Local::run()", "velk.Local.run"},
        {"void (anonymous namespace)::helper(int)", "helper"},
        {"velk::x::f()::<lambda(int)>", "velk.x.f.lambda"},
        {"bool velk::math::Vec3::operator==(const velk::math::Vec3&) const", "velk.math.Vec3.operator=="},
        {"bool velk::X::operator<(const velk::X&) const", "velk.X.operator<"},
        {"void velk::X::operator()(int)", "velk.X.operator()"},
        {"velk::X::operator bool() const", "velk.X.operator bool"},
        {"", ""},
        {"velk::noParameters", "velk.noParameters"},
        {"garbage <<(( without end", ""},
    };
    for (auto [pretty, expected] : cases)
        EXPECT_EQ(velk::platform::qualifiedFunctionName(pretty), expected) << pretty;
}

TEST(Log, ManyLoggingFunctionsKeepTheirOwnNames) {
    // More functions than the per-thread name cache holds, interleaved, twice over.
    std::vector<std::string> pretty;
    // Three hundred names are more than the per-thread cache holds. The second round checks that
    // names evicted by later ones still come out right, matched by i modulo 300.
    for (int i = 0; i < 300; ++i)
        pretty.push_back("void velk::testlog::function" + std::to_string(i) + "(int)");
    velk::test::CaptureLogger logger;
    for (int round = 0; round < 2; ++round)
        for (const auto& text : pretty) logger.log(LogLevel::info, "f.cpp", 1, text.c_str(), "m");
    const auto records = logger.records();
    ASSERT_EQ(records.size(), 2 * pretty.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].function, "velk.testlog.function" + std::to_string(i % pretty.size()));
}

TEST(Log, ArgumentThatLogsWhileFormattedKeepsBothRecordsWhole) {
    // Chatty logs from inside its toString, so a record is made while the outer one is still being
    // formatted. Both must come out whole, the inner one first because it completes first.
    struct Chatty {
        std::string toString() const {
            VELK_LOG(info, "inner %s", 1);
            return "chatty";
        }
    };
    ScopedCaptureLogger capture;
    VELK_LOG(info, "outer %s done", Chatty{});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"inner 1", "outer chatty done"}));
}

// Each test gets a temporary folder named by process id and test name, removed before and after.
// Reruns and parallel test processes therefore never meet old files.
class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("velk_log_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Reads the file into lines without their line endings; a missing file gives an empty list.
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::filesystem::path root_;
};

// Writes an info record and an error record from one named function, so every file line shows
// writeTwo as the function.
void writeTwo(velk::platform::Logger& logger, int run) {
    VELK_LOG_TO(&logger, info, "run %s first", run);
    VELK_LOG_TO(&logger, error, "run %s second", run);
}

TEST_F(FileLoggerTest, MakesFoldersAppendsAcrossRunsAndFormatsEachLine) {
    const std::filesystem::path file = root_ / "logs" / "deeper" / "log.txt";
    // A new FileLogger per run on the same path: the first run must create logs/deeper, and the
    // second must append after the first run's lines.
    for (int run = 1; run <= 2; ++run) {
        velk::platform::FileLogger logger(file.string(), LogLevel::all);
        writeTwo(logger, run);
    }
    // Each line holds a timestamp with milliseconds, the bracketed level, the file name, the line
    // and the function, then the message.
    const std::regex shape(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3} \[(info|error)\] log_test\.cpp:\d+:writeTwo run \d (first|second))");
    const auto written = lines(file);
    ASSERT_EQ(written.size(), 4u);
    const char* tails[] = {
        "[info] log_test.cpp:", "[error] log_test.cpp:", "[info] log_test.cpp:", "[error] log_test.cpp:"};
    const char* messages[] = {"writeTwo run 1 first", "writeTwo run 1 second", "writeTwo run 2 first",
                              "writeTwo run 2 second"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_TRUE(std::regex_match(written[i], shape)) << written[i];
        EXPECT_NE(written[i].find(tails[i]), std::string::npos) << written[i];
        EXPECT_TRUE(written[i].ends_with(messages[i])) << written[i];
    }
}

TEST_F(FileLoggerTest, FileThatCannotBeOpenedRaises) {
    std::filesystem::create_directories(root_ / "a-folder");
    std::ofstream(root_ / "a-file") << "x";
    const std::filesystem::path cases[] = {
        root_ / "a-folder",           // the name is a folder
        root_ / "a-file" / "log.txt", // the folder part is a file
    };
    for (const auto& path : cases) {
        // The failure message must contain the path that could not be opened.
        EXPECT_THAT(velk::test::messageOf<velk::Exception>(
                        [&] { velk::platform::FileLogger logger(path.string(), LogLevel::all); }),
                    testing::HasSubstr(path.string()));
    }
}

// Four threads write 200 records each to one logger. Every line must match the full shape, so no
// record is split or mixed with another, and the count shows that none are lost.
TEST_F(FileLoggerTest, RecordsFromManyThreadsStayWholeLines) {
    const std::filesystem::path file = root_ / "threads.txt";
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    {
        velk::platform::FileLogger logger(file.string(), LogLevel::all);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kRecords; ++i)
                    VELK_LOG_TO(&logger, info, "thread %s record %s end", t, i);
            });
        for (auto& thread : threads) thread.join();
    }
    // Records logged inside a lambda carry lambda as their function name.
    const std::regex shape(R"(\S+ \[info\] log_test\.cpp:\d+:lambda thread \d record \d+ end)");
    const auto written = lines(file);
    EXPECT_EQ(written.size(), static_cast<std::size_t>(kThreads * kRecords));
    for (const auto& line : written) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

} // namespace
