#include "velk/core.h"

#include "support/capture_logger.h"
#include "support/recording_app.h"
#include "support/recording_processor.h"
#include "velk/audio.h"
#include "velk/engine.h"
#include "velk/graphics.h"
#include "velk/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using velk::core::Core;
using velk::test::CaptureLogger;

struct Slots {
    bool graphics, audio, input, logger;
    bool operator==(const Slots&) const = default;
};

Slots occupied() {
    return {Core::graphics() != nullptr, Core::audio() != nullptr, Core::input() != nullptr,
            Core::logger() != nullptr};
}

std::shared_ptr<velk::graphics::Graphics> newGraphics(std::shared_ptr<velk::core::IApp> app) {
    return std::make_shared<velk::graphics::Graphics>(std::move(app), velk::engine::Configuration{});
}

TEST(Core, SlotsBelongToTheirThread) {
    Core::graphics() = newGraphics(std::make_shared<velk::test::RecordingApp>());
    Core::audio() = std::make_shared<velk::audio::Audio>();
    Core::input() = std::make_shared<velk::input::Input>();
    Core::logger() = std::make_shared<CaptureLogger>();
    const auto graphics = Core::graphics();

    Slots seenByOther{};
    Slots afterWriteInOther{};
    std::thread other([&] {
        seenByOther = occupied();
        Core::graphics() = newGraphics(std::make_shared<velk::test::RecordingApp>());
        afterWriteInOther = occupied();
    });
    other.join();

    EXPECT_EQ(seenByOther, (Slots{false, false, false, false}));
    EXPECT_EQ(afterWriteInOther, (Slots{true, false, false, false}));
    EXPECT_EQ(occupied(), (Slots{true, true, true, true}));
    EXPECT_EQ(Core::graphics(), graphics); // the other thread's write stayed there

    Core::release();
    EXPECT_EQ(occupied(), (Slots{false, false, false, false}));
}

// Logs through the thread's `Core` logger when destroyed.
class LogsWhenDestroyed : public velk::test::RecordingApp {
public:
    ~LogsWhenDestroyed() override {
        VELK_LOG(info, "application destroyed, graphics slot %s", Core::graphics() ? "set" : "empty");
    }
};
class ProcessorLogsWhenDestroyed : public velk::test::RecordingProcessor {
public:
    ~ProcessorLogsWhenDestroyed() override { VELK_LOG(info, "input processor destroyed"); }
};

// The end of a thread empties its slots graphics first and the logger last, so the application (held by
// graphics) and the input processor (held by input and by the program's event queue) still log. Under
// AddressSanitizer this also shows that nothing touches a service, or the logging buffers, after their
// end.
TEST(Core, TheEndOfAThreadReleasesItsServicesBeforeItsLogger) {
    const auto logger = std::make_shared<CaptureLogger>();
    std::thread([&] {
        Core::logger() = logger;
        Core::graphics() = newGraphics(std::make_shared<LogsWhenDestroyed>());
        Core::audio() = std::make_shared<velk::audio::Audio>();
        auto input = std::make_shared<velk::input::Input>();
        input->inputProcessor(std::make_shared<ProcessorLogsWhenDestroyed>());
        input->processEvents(); // the program-wide queue now holds the processor as well
        Core::input() = std::move(input);
        // A first record after the slots were filled: the thread's logging buffers are made after the
        // slots and so are gone before them when the thread ends.
        VELK_LOG(info, "a record long enough to live on the heap");
    }).join();

    EXPECT_THAT(logger->messages(), testing::ElementsAre("a record long enough to live on the heap",
                                                         "application destroyed, graphics slot empty",
                                                         "input processor destroyed"));
    EXPECT_EQ(logger.use_count(), 1);
}

} // namespace
