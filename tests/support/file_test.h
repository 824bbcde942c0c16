#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "model/file_io.h"

namespace kestrin::testing_support {

// A folder of its own under the system's temporary folder, removed when it goes.
class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("kestrin_test_" + std::to_string(seed()) + "_" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// A test with a fresh folder of its own for the files it makes.
class FileTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            std::filesystem::path(testing::TempDir()) /
            ("kestrin_" +
             std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
             "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes a file into the folder and gives its path.
    std::string Write(const std::string& name, std::string_view contents) {
        const std::string path = (folder_ / name).string();
        EXPECT_FALSE(WriteWholeFile(path, contents));
        return path;
    }

    std::filesystem::path folder_;
};

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs a shell command line with its output and errors caught in files of `folder`.
inline RunResult RunCommand(const std::string& command_line, const std::filesystem::path& folder) {
    const std::string out = (folder / "stdout").string();
    const std::string err = (folder / "stderr").string();
    const std::string command = command_line + " >" + out + " 2>" + err + " </dev/null";
    const int raw = std::system(command.c_str());
    RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    ReadWholeFile(out, result.out);
    ReadWholeFile(err, result.err);
    return result;
}

}  // namespace kestrin::testing_support
