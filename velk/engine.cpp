#include "velk/engine.h"

#include <cstdio>

namespace velk::engine {

void AppLogger::writeLogMsg(const platform::LogRecord& record) {
    // One locked write keeps the line whole beside other output on standard output.
    std::FILE* out = stdout;
    ::flockfile(out);
    std::fprintf(out, "[%s] (%.*s:%d) ", platform::levelName(record.level), static_cast<int>(record.function.size()),
                 record.function.data(), record.line);
    std::fwrite(record.message.data(), 1, record.message.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    ::funlockfile(out);
}

} // namespace velk::engine
