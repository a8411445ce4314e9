// velk_sprites: coloured balls bouncing around the window, drawn in 2D with a sprite batch.
//
//   Escape   quit
//
// There is no picture file: the ball texture is drawn into memory pixel by pixel, and every ball is
// the same texture in its own colour, so the batch draws all of them with one draw call.
#include "velk/velk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace velk;

namespace {

// A white disc with a soft edge on a transparent background, `size` pixels wide.
std::shared_ptr<gfx::texture::Texture2D> makeBallTexture(int size) {
    std::vector<std::uint8_t> pixels(std::size_t(size) * size * 4);
    const float radius = 0.5f * float(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float dx = float(x) + 0.5f - radius, dy = float(y) + 0.5f - radius;
            const float inside = std::clamp(radius - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            std::uint8_t* p = &pixels[(std::size_t(y) * size + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = std::uint8_t(inside * 255.0f); // alpha: 255 inside, 0 outside
        }
    }
    auto texture = std::make_shared<gfx::texture::Texture2D>(GL_TEXTURE_2D);
    texture->upload(std::make_shared<gfx::texture::Image>(size, size, std::move(pixels)));
    texture->setFilter(gfx::texture::TextureFilter::Linear, gfx::texture::TextureFilter::Linear);
    return texture;
}

struct Ball {
    float x, y;   // lower-left corner, in window units (y upward)
    float vx, vy; // units per second
    float size;
    color::Color color;
};

} // namespace

class Sprites : public core::IApp {
public:
    void create() override {
        ball_ = makeBallTexture(64);
        batch_ = std::make_unique<gfx::batch::SpriteBatch>(1000);

        // A fixed set of balls: the same picture at every start.
        const color::Color colors[] = {color::Color(0xE6194BFFu), color::Color(0x3CB44BFFu),
                                       color::Color(0xFFE119FFu), color::Color(0x4363D8FFu),
                                       color::Color(0xF58231FFu), color::Color(0x911EB4FFu)};
        for (int i = 0; i < 24; ++i) {
            const float size = 32.0f + float(i % 4) * 16.0f;
            balls_.push_back({40.0f + float(i % 8) * 150.0f, 60.0f + float(i / 8) * 200.0f,
                              (i % 2 ? 1.0f : -1.0f) * (80.0f + float(i) * 7.0f),
                              (i % 3 ? 1.0f : -1.0f) * (60.0f + float(i) * 5.0f), size, colors[i % 6]});
        }
    }

    void update(float delta) override {
        if (core::Core::input()->isKeyJustPressed(input::Keys::escape))
            core::Core::graphics()->requestClose();
        // Move every ball and bounce it off the window's edges.
        for (Ball& b : balls_) {
            b.x += b.vx * delta;
            b.y += b.vy * delta;
            if (b.x < 0.0f || b.x + b.size > width_) b.vx = -b.vx;
            if (b.y < 0.0f || b.y + b.size > height_) b.vy = -b.vy;
            b.x = std::clamp(b.x, 0.0f, std::max(0.0f, width_ - b.size));
            b.y = std::clamp(b.y, 0.0f, std::max(0.0f, height_ - b.size));
        }
    }

    void render(float) override {
        platform::gl::glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
        platform::gl::glClear(GL_COLOR_BUFFER_BIT);
        batch_->begin();
        for (const Ball& b : balls_) {
            batch_->setColor(b.color); // the tint of the sprites drawn from now on
            batch_->draw(*ball_, b.x, b.y, b.size, b.size);
        }
        batch_->end();
    }

    void resize(std::int32_t width, std::int32_t height) override {
        // One unit per pixel, origin at the bottom left, whatever the window's size.
        if (width < 1 || height < 1) return; // minimised: keep the last size
        width_ = float(width);
        height_ = float(height);
        batch_->setProjectionMatrix(math::Mat4::ortho2D(0.0f, 0.0f, width_, height_));
    }

    void dispose() override {}

private:
    std::shared_ptr<gfx::texture::Texture2D> ball_;
    std::unique_ptr<gfx::batch::SpriteBatch> batch_;
    std::vector<Ball> balls_;
    float width_ = 0.0f, height_ = 0.0f;
};

int main() {
    // runGuarded reports any error on standard error and answers 1: a mistake as its message alone,
    // a fault of the program with its kind, place and call trace.
    return runGuarded([] {
        engine::Configuration config;
        config.title = "velk_sprites";
        engine::Engine(std::make_shared<Sprites>(), config).run();
        return 0;
    });
}
