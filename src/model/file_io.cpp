#include "model/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileError ErrnoError(const std::string& path) {
    return {path, std::strerror(errno)};
}

}  // namespace

std::optional<FileError> ReadWholeFile(const std::string& path, std::string& contents) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return ErrnoError(path);
    std::string data;
    std::string block(1 << 16, '\0');
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        data.append(block.data(), got);
        if (got < block.size()) break;
    }
    if (std::ferror(file.get())) return ErrnoError(path);
    contents = std::move(data);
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

std::vector<std::string_view> SplitLines(std::string_view text) {
    const bool lf_ends_lines = text.find("\r\n") == std::string_view::npos;
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r') {
            lines.push_back(text.substr(start, i - start));
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else if (c == '\n' && lf_ends_lines) {
            lines.push_back(text.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) return ".";
    return self.parent_path().string();
}

}  // namespace kestrin
