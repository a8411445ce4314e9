// The folder velk_convert writes a model and its pictures into, and its rules: a run never writes
// outside it, never writes through a link, and never removes or replaces what it did not make.
//
// - The folder is made with its missing parents, as the system resolves the path (`new/../assets`
//   makes `new`, and `assets` only when it is missing): a folder counts as made only when this run's
//   own mkdir made it.
// - Everything is written first into a staging folder of the run's own, made by exclusive creation
//   under a fresh name (`.velk_convert.XXXXXXXX`) inside the output folder; its files are made there by
//   exclusive creation too. `place` then moves the pictures in, each under a name that is free (never
//   replacing anything, a link included), and renames the model over the output's name last.
// - A name in the folder that is a link (dangling or not), or anything but a regular file, belongs to
//   a file this run did not write: a picture of that name gets a name of its own (`<stem>_2<ext>`,
//   ...). A regular file holding the very bytes of a picture is used as it is.
// - `undo` removes the pictures this run moved in (each only while it is still the very file moved),
//   the staging folder with what the run wrote into it, and the folders the run made when they are
//   empty; nothing else. Until `place`, the output folder itself holds nothing of the run but the
//   staging folder: a run ended by a signal before then is undone entirely by `undo` in another
//   process (the one that made the folder and forked the conversion).
//
//     OutputFolder folder(output);            // may raise ConvertError
//     folder.undoneOnFailure([&] {
//         const std::string name = folder.stage(picture);
//         folder.stageModel(text);
//         folder.place();
//     });
#pragma once

#include "convert.h"

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velk::convert {

class OutputFolder {
public:
    /// Makes the folder of `output` with its missing parents, and the staging folder in it. Raises
    /// `ConvertError` (after removing what it made).
    explicit OutputFolder(const std::filesystem::path& output);
    /// Closes the folders; removes nothing (see `undo`).
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Stages `file` under its name or, when the output folder holds another file (or a link, or
    /// anything else) of that name, under the first free `<stem>_<n><ext>`; a regular file of that name
    /// with the same bytes is used as it is and nothing is staged. Never the output's own name.
    /// Returns the name.
    std::string stage(const OutputFile& file);
    /// Stages the model's text, to be renamed over the output.
    void stageModel(const std::string& text);
    /// Moves what is staged into the output folder: the pictures without replacing anything, then the
    /// model over the output's name; removes the staging folder. Works from the staging folder's
    /// content, so that it can follow staging done by another process. Raises `ConvertError`.
    void place();
    /// Removes what this run placed, staged and made (see above).
    void undo() noexcept;
    /// Answers `step()` (staging, placing), and undoes the run when it raises.
    template <class Step>
    decltype(auto) undoneOnFailure(Step&& step) {
        try {
            return step();
        } catch (...) {
            undo();
            throw;
        }
    }

private:
    struct Placed {
        std::string name;
        dev_t device;
        ino_t inode;
    };

    std::filesystem::path directory_; ///< the output folder as given
    std::string name_;                ///< the output's file name
    std::string stagingName_;         ///< the staging folder's name in the output folder
    int folder_ = -1, staging_ = -1;  ///< open descriptors of both folders
    std::set<std::string> taken_;     ///< names this run staged or took as they are
    std::vector<Placed> placed_;      ///< pictures moved in by `place`
    std::vector<std::filesystem::path> made_;

    std::vector<std::string> stagedNames() const;
    void removeStaging() noexcept;
};

/// Called once a conversion's pictures are written, before its model: null in velk_convert. The
/// converter's tests build a program of their own that sets it to end the process by SIGKILL, as the
/// system's out-of-memory killer could, to see what a killed conversion leaves behind.
extern void (*afterPicturesWritten)();

} // namespace velk::convert
