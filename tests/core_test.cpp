#include "velk/core.h"

#include "velk/audio.h"
#include "velk/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace velk::graphics {
class Graphics {};
} // namespace velk::graphics
namespace velk::input {
class Input {};
} // namespace velk::input

namespace {

using velk::core::Core;

struct Slots {
    bool graphics, audio, input, logger;
    bool operator==(const Slots&) const = default;
};

Slots occupied() {
    return {Core::graphics() != nullptr, Core::audio() != nullptr, Core::input() != nullptr,
            Core::logger() != nullptr};
}

TEST(Core, SlotsBelongToTheirThread) {
    Core::graphics() = std::make_shared<velk::graphics::Graphics>();
    Core::audio() = std::make_shared<velk::audio::Audio>();
    Core::input() = std::make_shared<velk::input::Input>();
    Core::logger() = std::make_shared<velk::engine::AppLogger>(velk::platform::LogLevel::all);
    const auto graphics = Core::graphics();

    Slots seenByOther{};
    Slots afterWriteInOther{};
    std::thread other([&] {
        seenByOther = occupied();
        Core::graphics() = std::make_shared<velk::graphics::Graphics>();
        afterWriteInOther = occupied();
    });
    other.join();

    EXPECT_EQ(seenByOther, (Slots{false, false, false, false}));
    EXPECT_EQ(afterWriteInOther, (Slots{true, false, false, false}));
    EXPECT_EQ(occupied(), (Slots{true, true, true, true}));
    EXPECT_EQ(Core::graphics(), graphics);  // the other thread's write stayed there

    Core::graphics().reset();
    Core::audio().reset();
    Core::input().reset();
    Core::logger().reset();
}

} // namespace
