#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/large_block.h"

namespace kestrin {

// An input file that could not be opened or read: the file and the system's reason.
struct FileError {
    std::string path;
    std::string reason;

    std::string Message() const { return path + ": " + reason; }
};

// Reads a whole file as bytes into `contents`; on failure `contents` is left alone.
std::optional<FileError> ReadWholeFile(const std::string& path, std::string& contents);

// A whole file's bytes, read straight into a large block of the file's size: nothing is
// copied after the read, which for a log of many megabytes is much of its cost.
class FileBytes {
  public:
    std::string_view View() const { return {block_.data(), size_}; }

  private:
    friend std::optional<FileError> ReadWholeFile(const std::string& path, FileBytes& bytes);
    LargeBlock block_;
    std::size_t size_ = 0;
};

// As above; on failure `bytes` is left alone.
std::optional<FileError> ReadWholeFile(const std::string& path, FileBytes& bytes);

// Creates or replaces a file with `contents`; reports a file that could not be created or
// fully written (never success for a partial file).
std::optional<FileError> WriteWholeFile(const std::string& path, std::string_view contents);

// Replaces the file at `path` with `contents` so that a crash, a full disk or a failed write
// leaves the old file whole: the text goes into a temporary file beside it, which is synced
// and then renamed over it. The old file's permissions are kept (a new file gets 0644 less the
// umask); `owner_only` makes it 0600 either way, for a file that holds a secret. Through a
// symbolic link the file it points to is replaced, and the link stays.
std::optional<FileError> ReplaceFile(const std::string& path, std::string_view contents,
                                     bool owner_only = false);

// True when both paths name the same existing file (through links, "..", and so on).
bool IsSameFile(const std::string& a, const std::string& b);

// The lines of a text file's contents. A line ends at CR LF or at a lone CR; a lone LF does
// not end a line - unless the text holds no CR LF at all, in which case every LF ends a line
// too (files written on this platform). A line end at the very end gives no extra empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The lines SplitLines gives, one at a time, for a reader of a large text that needs neither
// the list of all its lines nor copies of them.
class LineWalker {
  public:
    explicit LineWalker(std::string_view text);
    // The next line, a view into the text; none after the last.
    std::optional<std::string_view> Next();

  private:
    std::string_view text_;
    std::size_t next_ = 0;  // where the next line starts
    bool lf_ends_lines_;
    // Where the next CR at or after next_ is (the text's size when there is none), kept
    // while a text without CR LF is walked so the text is searched for CRs only once.
    std::size_t next_cr_ = 0;
};

// The folder that holds the running program, without a trailing "/"; "." when unknown.
std::string ProgramFolder();

}  // namespace kestrin
