// The converter program's run: the arguments parsed, then the conversion in a child process, so that
// a file that crashes the importer ends the child and is reported, with exit status 1, instead of
// ending the program.
#include "convert.h"
#include "output_folder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace velk::convert {

namespace {

/// `body` with every failure turned into its message on `log` and exit status 1.
template <class Body>
int reporting(const Options& options, std::ostream& log, Body&& body) {
    try {
        body();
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

/// The conversion with every failure turned into its message on `log` and exit status 1.
int convertReporting(const Options& options, std::ostream& log) {
    return reporting(options, log, [&] { convertFile(options, log); });
}

/// The conversion into `folder`, made beforehand, placing its files here; undone on failure.
int convertIntoReporting(const Options& options, std::ostream& log, OutputFolder& folder) {
    return reporting(options, log,
                     [&] { folder.undoneOnFailure([&] { convertInto(options, log, folder, true); }); });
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
/// child's progress lines come through a pipe as they are written. The output folder and the staging
/// folder in it are made here before the child starts; the child only stages its files, and this
/// process places them when the child has ended well, or removes them with the folders it made:
/// a child killed at any point leaves the output folder as it was.
int convertIsolated(const Options& options, std::ostream& err) {
    std::unique_ptr<OutputFolder> folder;
    if (reporting(options, err, [&] {
            checkPaths(options);
            folder = std::make_unique<OutputFolder>(options.output);
        }) != 0)
        return 1;
    int pipeEnds[2];
    err.flush();
    std::fflush(nullptr);
    if (::pipe(pipeEnds) != 0) return convertIntoReporting(options, err, *folder);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return convertIntoReporting(options, err, *folder);
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        DescriptorBuffer buffer(pipeEnds[1]);
        std::ostream log(&buffer);
        const int status = reporting(options, log, [&] { convertInto(options, log, *folder, false); });
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    // The progress is passed on as it comes; the summary, after the mark that the files are staged,
    // only once they are placed.
    std::string output, summary;
    bool staged = false;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view text(chunk, static_cast<std::size_t>(got));
        if (!staged) {
            const std::size_t mark = text.find(kStaged);
            const std::string_view before = text.substr(0, mark);
            output.append(before);
            err.write(before.data(), static_cast<std::streamsize>(before.size()));
            if (mark == std::string_view::npos) continue;
            staged = true;
            text.remove_prefix(mark + 1);
        }
        summary.append(text);
    }
    ::close(pipeEnds[0]);
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {}
    // The child exits 0 or 1 on its own; anything else is an abnormal end (a signal, or a checker
    // such as AddressSanitizer ending it with its own status).
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0 && staged) {
        if (reporting(options, err, [&] { folder->undoneOnFailure([&] { folder->place(); }); }) != 0)
            return 1;
        err << summary;
        return 0;
    }
    folder->undo();
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 1) {
        err << summary;
        return 1;
    }
    const std::string name = WIFSIGNALED(raw) ? std::string(strsignal(WTERMSIG(raw)))
                             : WIFEXITED(raw) ? "exit status " + std::to_string(WEXITSTATUS(raw))
                                              : std::string("stopped");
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
