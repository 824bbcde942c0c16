#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "model/file_io.h"

namespace kestrin::bench {

// An input file in the system's temporary folder, written once and removed with the object,
// so every benchmark of a program reads the same file.
class TemporaryInput {
  public:
    TemporaryInput(const std::string& name, const std::string& contents)
        : path_((std::filesystem::temp_directory_path() / name).string()) {
        if (const auto error = WriteWholeFile(path_, contents)) {
            std::fprintf(stderr, "%s\n", error->Message().c_str());
        } else {
            written_ = true;
        }
    }
    ~TemporaryInput() { std::filesystem::remove(path_); }
    TemporaryInput(const TemporaryInput&) = delete;
    TemporaryInput& operator=(const TemporaryInput&) = delete;

    const std::string& Path() const { return path_; }
    bool Written() const { return written_; }

  private:
    std::string path_;
    bool written_ = false;
};

}  // namespace kestrin::bench
