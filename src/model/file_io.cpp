#include "model/file_io.h"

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
