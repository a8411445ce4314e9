/*
 * Writes the converted model and its picture files into the output folder through a hidden staging
 * folder beside it. The constructor makes missing folders of the path, opens the output folder and
 * creates the staging folder. stage and stageModel write into staging, then place moves pictures
 * in and the model last. undo removes what was placed, the staging folder and the folders made.
 * Names resolve against opened folder descriptors with the *at calls.
 */
#include "output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace velk::convert {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::generic_category().message(error); }

/// The bytes of the regular file `name` in the folder `folder`, never through a link; false when it
/// cannot be read.
bool readAt(int folder, const std::string& name, std::vector<unsigned char>& bytes) {
    // Because of O_NOFOLLOW, a link as the last part of the name fails here, so stage treats it as
    // another file.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    unsigned char chunk[65536];
    bool good = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried; another error ends the loop with false, and 0
        // means end of file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) good = false;
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return good;
}

/// Makes `name` in the folder `folder` by exclusive creation (never through a link) and writes `size`
/// bytes into it; the errno of a failure, else 0.
int createAt(int folder, const std::string& name, const void* data, std::size_t size) {
    // O_EXCL fails with EEXIST when the name exists, link or not, so nothing already there is
    // overwritten.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

/// A name no file of the folder is likely to have: the staging folder's, made by exclusive creation.
std::string freshName() {
    // The generator is seeded once per process, with the process id mixed into the high bits. It
    // gives names like ".velk_convert.k3x9a0qz".
    static std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = ".velk_convert.";
    for (int i = 0; i < 8; ++i) name.push_back(digits[random() % 36]);
    return name;
}

} // namespace

OutputFolder::OutputFolder(const fs::path& output) {
    directory_ = output.parent_path();
    // An output without a folder part, such as "duck.g3dj", goes into the current folder.
    if (directory_.empty()) directory_ = ".";
    name_ = output.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..")
        throw ConvertError("cannot write " + output.string() + ": it names a folder, not a file");
    try {
        // Each folder of the path in turn, as the system resolves it: made when mkdir makes it.
        fs::path prefix;
        // The path is made one part at a time. For "a/b/out.g3dj" with neither folder present,
        // made_ gets "a" and then "a/b", and undo removes them newest first.
        for (const fs::path& part : directory_) {
            if (part.empty()) continue;
            prefix /= part;
            if (::mkdir(prefix.c_str(), 0777) == 0) {
                made_.push_back(prefix);
                continue;
            }
            // errno is kept before stat can change it. A path part that exists but is not a folder
            // gets its own message.
            const int error = errno;
            struct stat status;
            if (::stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
            if (error == EEXIST)
                throw ConvertError("cannot write there: " + prefix.string() + " is not a directory");
            throw ConvertError("cannot make the output folder " + prefix.string() + ": " + reason(error));
        }
        folder_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0)
            throw ConvertError("cannot write into " + directory_.string() + ": " + reason(errno));
        // A taken name is retried with a fresh one, up to 101 tries in all; any other failure ends
        // at once.
        for (int attempt = 0;; ++attempt) {
            std::string name = freshName();
            if (::mkdirat(folder_, name.c_str(), 0700) == 0) {
                stagingName_ = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt == 100)
                throw ConvertError("cannot write into " + directory_.string() + ": " + reason(errno));
        }
        staging_ = ::openat(folder_, stagingName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (staging_ < 0)
            throw ConvertError("cannot write into " + directory_.string() + ": " + reason(errno));
    } catch (...) {
        undo();
        if (folder_ >= 0) ::close(folder_);
        throw;
    }
}

OutputFolder::~OutputFolder() {
    if (staging_ >= 0) ::close(staging_);
    if (folder_ >= 0) ::close(folder_);
}

std::string OutputFolder::stage(const OutputFile& file) {
    const std::vector<unsigned char> bytes = file.source.empty() ? file.bytes : readBytes(file.source);
    const fs::path wanted(file.name);
    std::string name = file.name;
    // Tries the wanted name, then "wood_2.png", "wood_3.png" and so on. A name is skipped when
    // this run used it, when it is the model's name, or when another file holds it.
    for (int n = 2;;
         name = wanted.stem().string() + "_" + std::to_string(n++) + wanted.extension().string()) {
        if (taken_.contains(name) || name == name_) continue;
        struct stat status;
        if (::fstatat(folder_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            // A regular file with the very bytes is used as it is; anything else is another file.
            std::vector<unsigned char> there;
            // A regular file with the same bytes is reused, so converting twice into one folder
            // keeps one copy of each picture.
            if (S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) == bytes.size() &&
                readAt(folder_, name, there) && there == bytes) {
                taken_.insert(name);
                return name;
            }
            continue;
        }
        if (errno != ENOENT)
            throw ConvertError("cannot write " + (directory_ / name).string() + ": " + reason(errno));
        if (const int error = createAt(staging_, name, bytes.data(), bytes.size()))
            throw ConvertError("cannot write " + (directory_ / name).string() + ": " + reason(error));
        taken_.insert(name);
        return name;
    }
}

void OutputFolder::stageModel(const std::string& text) {
    if (const int error = createAt(staging_, name_, text.data(), text.size()))
        throw ConvertError("cannot write " + (directory_ / name_).string() + ": " + reason(error));
}

std::vector<std::string> OutputFolder::stagedNames() const {
    std::vector<std::string> names;
    // A duplicate is listed because closedir closes the descriptor it was given, and staging_ must
    // stay open.
    const int fd = ::dup(staging_);
    if (fd < 0) return names;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return names;
    }
    ::rewinddir(listing);
    // The duplicate shares its position with staging_, which an earlier listing may have left at
    // the end, so rewinding first lists every entry.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

void OutputFolder::place() {
    bool model = false;
    for (const std::string& name : stagedNames()) {
        if (name == name_) {
            model = true;
            continue;
        }
        const std::string shown = (directory_ / name).string();
        struct stat status;
        if (::fstatat(staging_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            throw ConvertError("cannot write " + shown + ": the staged file is gone");
        // Into a free name only: a file (or link) of that name made meanwhile is never replaced.
        int moved = ::renameat2(staging_, name.c_str(), folder_, name.c_str(), RENAME_NOREPLACE);
        // EINVAL or ENOSYS means no-replace rename is unavailable. linkat then unlinkat give the
        // same result in two steps.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a new link fails as well on a taken name.
            moved = ::linkat(staging_, name.c_str(), folder_, name.c_str(), 0);
            if (moved == 0) ::unlinkat(staging_, name.c_str(), 0);
        }
        if (moved != 0) {
            if (errno == EEXIST)
                throw ConvertError("cannot write " + shown +
                                   ": another file of that name appeared meanwhile");
            throw ConvertError("cannot write " + shown + ": " + reason(errno));
        }
        // Device and inode let undo delete only the file placed here, not one later put under that
        // name.
        placed_.push_back({name, status.st_dev, status.st_ino});
    }
    const std::string shown = (directory_ / name_).string();
    if (!model) throw ConvertError("cannot write " + shown + ": the staged model is gone");
    // The model moves last, by plain rename, so it can replace an older model. Clearing placed_
    // and made_ afterwards makes a later undo remove nothing.
    if (::renameat(staging_, name_.c_str(), folder_, name_.c_str()) != 0)
        throw ConvertError("cannot write " + shown + ": " + reason(errno));
    removeStaging();
    placed_.clear();
    made_.clear();
}

void OutputFolder::removeStaging() noexcept {
    if (staging_ >= 0) {
        try {
            // Entries unlinkat refuses as folders (EISDIR) are removed as empty folders. Failures
            // of stagedNames are swallowed because this function is noexcept.
            for (const std::string& name : stagedNames())
                if (::unlinkat(staging_, name.c_str(), 0) != 0 && errno == EISDIR)
                    ::unlinkat(staging_, name.c_str(), AT_REMOVEDIR);
        } catch (...) {}
        ::close(staging_);
        staging_ = -1;
    }
    // Removing by name through folder_ succeeds only once the staging folder is empty.
    if (!stagingName_.empty() && folder_ >= 0) ::unlinkat(folder_, stagingName_.c_str(), AT_REMOVEDIR);
    stagingName_.clear();
}

void OutputFolder::undo() noexcept {
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
        struct stat status;
        if (::fstatat(folder_, it->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == it->device && status.st_ino == it->inode)
            ::unlinkat(folder_, it->name.c_str(), 0);
    }
    placed_.clear();
    removeStaging();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str()); // only when empty
    made_.clear();
}

void (*afterPicturesWritten)() = nullptr;

} // namespace velk::convert
