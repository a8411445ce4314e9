/*
 * Each accessor and `writeLogMsg` lock the same mutex, so records from any thread are copied in
 * and out whole. The scoped helper saves the current `Core` logger before installing its own and
 * restores that logger when it is destroyed.
 */
#include "support/capture_logger.h"

#include "velk/core.h"

namespace velk::test {

std::vector<CapturedRecord> CaptureLogger::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureLogger::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const CapturedRecord& r : records_) out.push_back(r.message);
    return out;
}

void CaptureLogger::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void CaptureLogger::writeLogMsg(const velk::platform::LogRecord& record) {
    std::lock_guard lock(mutex_);
    // Each text field is copied into a `std::string`, so a stored record owns its text.
    records_.push_back({record.level, std::string(record.file), record.line, std::string(record.function),
                        std::string(record.message)});
}

ScopedCaptureLogger::ScopedCaptureLogger(velk::platform::LogLevel minimum)
    : logger_(std::make_shared<CaptureLogger>(minimum)), previous_(velk::core::Core::logger()) {
    // `previous_` was already captured in the initializer list, so this replacement cannot lose
    // it.
    velk::core::Core::logger() = logger_;
}

ScopedCaptureLogger::~ScopedCaptureLogger() { velk::core::Core::logger() = std::move(previous_); }

} // namespace velk::test
