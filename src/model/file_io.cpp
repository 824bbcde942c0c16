#include "model/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kestrin {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

FileError ErrnoError(const std::string& path) {
    return {path, std::strerror(errno)};
}

}  // namespace

std::optional<FileError> ReadWholeFile(const std::string& path, std::string& contents) {
    FileBytes bytes;
    if (std::optional<FileError> error = ReadWholeFile(path, bytes)) return error;
    contents.assign(bytes.View());
    return std::nullopt;
}

std::optional<FileError> ReadWholeFile(const std::string& path, FileBytes& bytes) {
    const FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return ErrnoError(path);
    // Room for the size a regular file tells, and one byte more, so that the read that finds
    // the end needs no larger block; a file that grows meanwhile, or one that tells no size,
    // gets a block that doubles as it fills.
    constexpr std::size_t kUnknownSizeRoom = std::size_t{1} << 20;
    struct stat status {};
    std::size_t room = kUnknownSizeRoom;
    if (fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        room = static_cast<std::size_t>(status.st_size) + 1;
    }
    LargeBlock block(room);
    std::size_t size = 0;
    for (;;) {
        if (size == block.size()) {
            LargeBlock larger(2 * block.size());
            std::memcpy(larger.data(), block.data(), size);
            block = std::move(larger);
        }
        const ssize_t got = read(file.fd, block.data() + size, block.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ErrnoError(path);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    bytes.block_ = std::move(block);
    bytes.size_ = size;
    return std::nullopt;
}

std::optional<FileError> WriteWholeFile(const std::string& path, std::string_view contents) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return ErrnoError(path);
    if (std::fwrite(contents.data(), 1, contents.size(), file.get()) != contents.size()) {
        return ErrnoError(path);
    }
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return ErrnoError(path);
    return std::nullopt;
}

namespace {

// The file a chain of symbolic links ends at (the path itself when it is no link); a link
// that points nowhere yet gives the path it points to, so the file is made there.
std::filesystem::path FollowLinks(std::filesystem::path path) {
    constexpr int kMostLinks = 40;  // as the system's own limit on a path's links
    for (int hop = 0; hop < kMostLinks; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Writes all of `contents` to the open descriptor, going on after partial writes.
bool WriteAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<FileError> ReplaceFile(const std::string& path, std::string_view contents,
                                     bool owner_only) {
    const std::filesystem::path target = FollowLinks(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    mode_t mode = 0644 & ~CurrentUmask();
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
    if (owner_only) mode = 0600;

    const int fd = mkstemp(temporary.data());
    if (fd < 0) return ErrnoError(path);
    const auto fail = [&](int error_number) {
        close(fd);
        unlink(temporary.c_str());
        return FileError{path, std::strerror(error_number)};
    };
    if (fchmod(fd, mode) != 0) return fail(errno);
    if (!WriteAll(fd, contents)) return fail(errno);
    if (fsync(fd) != 0) return fail(errno);
    if (close(fd) != 0) {
        const int error_number = errno;
        unlink(temporary.c_str());
        return FileError{path, std::strerror(error_number)};
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int error_number = errno;
        unlink(temporary.c_str());
        return FileError{path, std::strerror(error_number)};
    }
    // The rename itself is only lasting once the folder is synced too.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return std::nullopt;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

LineWalker::LineWalker(std::string_view text)
    : text_(text), lf_ends_lines_(text.find("\r\n") == std::string_view::npos) {
    if (lf_ends_lines_) next_cr_ = std::min(text.find('\r'), text.size());
}

std::optional<std::string_view> LineWalker::Next() {
    if (next_ >= text_.size()) return std::nullopt;
    const std::size_t start = next_;
    std::size_t end = 0;
    if (lf_ends_lines_) {
        if (next_cr_ < start) {
            next_cr_ = text_.find('\r', start);
            if (next_cr_ == std::string_view::npos) next_cr_ = text_.size();
        }
        const std::string_view before_cr = text_.substr(0, next_cr_);
        end = before_cr.find('\n', start);
        if (end == std::string_view::npos) end = next_cr_;
    } else {
        end = text_.find('\r', start);  // a lone LF is part of the line
    }
    if (end >= text_.size()) {
        next_ = text_.size();
        return text_.substr(start);
    }
    // Only a CR can be followed by the LF of a CR LF; without CR LF in the text it never is.
    next_ = end + (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n' ? 2 : 1);
    return text_.substr(start, end - start);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineWalker walker(text);
    while (const std::optional<std::string_view> line = walker.Next()) lines.push_back(*line);
    return lines;
}

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) return ".";
    return self.parent_path().string();
}

}  // namespace kestrin
