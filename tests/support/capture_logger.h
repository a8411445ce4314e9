// A logger for tests that keeps every record it accepts, and an RAII helper that installs one as the
// calling thread's `Core` logger and puts the previous one back.
#pragma once

#include "velk/platform/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::test {

struct CapturedRecord {
    velk::platform::LogLevel level;
    std::string file;
    int line;
    std::string function; // qualified, dot-separated
    std::string message;
};

class CaptureLogger : public velk::platform::Logger {
public:
    explicit CaptureLogger(velk::platform::LogLevel minimum = velk::platform::LogLevel::all)
        : Logger(minimum) {}

    /// A copy of the records so far, in the order written.
    std::vector<CapturedRecord> records() const;
    /// Only the messages, in order.
    std::vector<std::string> messages() const;
    void clear();

protected:
    void writeLogMsg(const velk::platform::LogRecord& record) override;

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

/// Installs a fresh `CaptureLogger` as this thread's `Core` logger for the scope.
class ScopedCaptureLogger {
public:
    explicit ScopedCaptureLogger(velk::platform::LogLevel minimum = velk::platform::LogLevel::all);
    ~ScopedCaptureLogger();
    ScopedCaptureLogger(const ScopedCaptureLogger&) = delete;
    ScopedCaptureLogger& operator=(const ScopedCaptureLogger&) = delete;

    CaptureLogger& logger() const { return *logger_; }
    std::vector<CapturedRecord> records() const { return logger_->records(); }
    std::vector<std::string> messages() const { return logger_->messages(); }

private:
    std::shared_ptr<CaptureLogger> logger_;
    std::shared_ptr<velk::platform::Logger> previous_;
};

} // namespace velk::test
