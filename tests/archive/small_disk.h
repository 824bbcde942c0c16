#pragma once

// A small file system of its own (tmpfs) for the tests of a full or read-only disk, where the
// tests run as root; elsewhere Mounted() is false and the test is skipped.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kestrin::testing_support {

class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes, bool read_only = false)
        : folder_(folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs",
                                             read_only ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace kestrin::testing_support
