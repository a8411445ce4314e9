// Feeds arbitrary bytes to the model file reader. Bad input must end in `velk::Exception`; anything
// else escaping (a fatal AssertError/RangeError, a crash, a sanitizer report) is a finding.
#include "velk/core.h"
#include "velk/error.h"
#include "velk/gfx/model_loader.h"
#include "velk/platform/log.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

/// Accepts and formats every record, then drops it: the log lines' formatting runs too.
class DiscardingLogger final : public velk::platform::Logger {
public:
    DiscardingLogger() : Logger(velk::platform::LogLevel::all) {}

protected:
    void writeLogMsg(const velk::platform::LogRecord&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        velk::core::Core::logger() = std::make_shared<DiscardingLogger>();
        return true;
    }();
    (void)installed;
    try {
        velk::gfx::modelloader::parseModelData(std::string_view(reinterpret_cast<const char*>(data), size),
                                               "data/fuzz.g3dj");
    } catch (const velk::Exception&) {
        // bad input, answered the intended way
    }
    return 0;
}
