// The converter program's run: the arguments parsed, then the conversion in a child process, so that
// a file that crashes the importer ends the child and is reported, with exit status 1, instead of
// ending the program.
#include "convert.h"
#include "materials.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

/// The conversion with every failure turned into its message on `log` and exit status 1.
int convertReporting(const Options& options, std::ostream& log) {
    try {
        convertFile(options, log);
        return 0;
    } catch (const ConvertError& error) {
        log << "velk_convert: error: " << error.what() << "\n";
    } catch (const std::bad_alloc&) {
        log << "velk_convert: error: " << options.input << ": out of memory\n";
    } catch (const std::exception& error) {
        log << "velk_convert: error: " << options.input << ": " << error.what() << "\n";
    }
    return 1;
}

/// An output stream writing straight to a file descriptor (no buffering: nothing is lost if the
/// writing process dies).
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = static_cast<char>(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t written = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += written;
        }
        return done;
    }

private:
    int fd_;
};

/// The conversion in a child process: the importer parses whatever it is given, and a file that
/// crashes it ends the child, not this program, which then reports the crash and exits 1. The
/// child's progress lines come through a pipe as they are written.
int convertIsolated(const Options& options, std::ostream& err) {
    int pipeEnds[2];
    err.flush();
    std::fflush(nullptr);
    if (::pipe(pipeEnds) != 0) return convertReporting(options, err);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return convertReporting(options, err);
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        DescriptorBuffer buffer(pipeEnds[1]);
        std::ostream log(&buffer);
        const int status = convertReporting(options, log);
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, static_cast<std::size_t>(got));
        err.write(chunk, got);
    }
    ::close(pipeEnds[0]);
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {}
    // The child exits 0 or 1 on its own; anything else is an abnormal end (a signal, or a checker
    // such as AddressSanitizer ending it with its own status).
    if (WIFEXITED(raw) && (WEXITSTATUS(raw) == 0 || WEXITSTATUS(raw) == 1)) return WEXITSTATUS(raw);
    const std::string name = WIFSIGNALED(raw) ? std::string(strsignal(WTERMSIG(raw)))
                             : WIFEXITED(raw) ? "exit status " + std::to_string(WEXITSTATUS(raw))
                                              : std::string("stopped");
    std::error_code error;
    fs::remove(temporaryOutput(options.output), error);
    if (output.find("velk_convert: imported") == std::string::npos)
        err << "velk_convert: error: " << options.input << ": the importer crashed reading it (" << name
            << "): the file is damaged or in a form the importer mishandles\n";
    else
        err << "velk_convert: error: " << options.input << ": velk_convert crashed converting it (" << name
            << "); please report this with the file\n";
    return 1;
}

} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Options options;
    try {
        options = parseArguments(arguments);
    } catch (const UsageError& error) {
        err << "velk_convert: " << error.what() << "\nTry 'velk_convert --help'.\n";
        return 1;
    }
    if (options.help) {
        out << helpText();
        return 0;
    }
    return options.inProcess ? convertReporting(options, err) : convertIsolated(options, err);
}

} // namespace velk::convert
