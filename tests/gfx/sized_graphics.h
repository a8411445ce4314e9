// A graphics object of a chosen window size published in `Core`'s slot for the lifetime of the
// holder, for code that asks `Core` for the window size (the sprite batch's projection).
#pragma once

#include "velk/core.h"
#include "velk/graphics.h"

#include <cstdint>
#include <memory>

namespace velk::test {

class SizedGraphics : public graphics::Graphics {
public:
    SizedGraphics(std::int32_t width, std::int32_t height)
        : Graphics(std::make_shared<NoApp>(), {}), width_(width), height_(height) {}
    std::int32_t width() const noexcept override { return width_; }
    std::int32_t height() const noexcept override { return height_; }

private:
    struct NoApp : core::IApp {
        void create() override {}
        void update(float) override {}
        void render(float) override {}
        void resize(std::int32_t, std::int32_t) override {}
        void dispose() override {}
    };
    std::int32_t width_, height_;
};

/// Publishes a `SizedGraphics` on this thread until destroyed, then empties the slot.
class PublishedGraphics {
public:
    PublishedGraphics(std::int32_t width, std::int32_t height) {
        core::Core::graphics() = std::make_shared<SizedGraphics>(width, height);
    }
    ~PublishedGraphics() { core::Core::graphics() = nullptr; }
    PublishedGraphics(const PublishedGraphics&) = delete;
    PublishedGraphics& operator=(const PublishedGraphics&) = delete;
};

} // namespace velk::test
