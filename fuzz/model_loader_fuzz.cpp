// Feeds arbitrary bytes to the model file reader. Bad input must end in `velk::Exception`; anything
// else escaping (a fatal AssertError/RangeError, a crash, a sanitizer report) is a finding. Each input
// is read twice, on one thread and spread over four with every node animation and every mesh's vertices and parts a task of their own: the
// two must give the same records or the same failure, else the input is a finding too.
#include "velk/core.h"
#include "velk/error.h"
#include "velk/gfx/model_loader.h"
#include "velk/platform/log.h"
#include "velk_internal/gfx/model_loader_spread.h"

#include "support/model_data_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

/// Accepts and formats every record, then drops it: the log lines' formatting runs too.
class DiscardingLogger final : public velk::platform::Logger {
public:
    DiscardingLogger() : Logger(velk::platform::LogLevel::all) {}

protected:
    void writeLogMsg(const velk::platform::LogRecord&) override {}
};

/// The records read from `text`, or the failure's message.
std::string outcomeOf(std::string_view text, const velk::gfx::modelloader::LoadOptions& options,
                      const velk::gfx::modelloader::SpreadSizes& sizes) {
    try {
        return velk::test::ModelDataText::of(
            velk::gfx::modelloader::parseModelData(text, "data/fuzz.g3dj", options, sizes));
    } catch (const velk::Exception& e) {
        return std::string("failed: ") + e.what(); // bad input, answered the intended way
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        velk::core::Core::logger() = std::make_shared<DiscardingLogger>();
        return true;
    }();
    (void)installed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string alone = outcomeOf(text, {.threads = 1}, {});
    const std::string spread = outcomeOf(text, {.threads = 4}, {.keyframes = 0, .numbers = 0});
    if (alone != spread) {
        std::fprintf(stderr, "one thread:\n%s\nspread:\n%s\n", alone.c_str(), spread.c_str());
        std::abort();
    }
    return 0;
}
