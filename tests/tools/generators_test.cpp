// The input generators of tools/ are run by hand: a wrong argument must never become a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_test.h"

namespace kestrin {
namespace {

using Generators = testing_support::FileTest;

TEST_F(Generators, AnswerHelpWithTheirUsageAndWriteNothing) {
    for (const std::string program : {MAKE_CAPTURE_BIN, MAKE_TEXT_LOG_BIN}) {
        for (const std::string option : {"--help", "-h"}) {
            const auto result = testing_support::RunCommand(
                "cd " + folder_.string() + " && " + program + " " + option, folder_);
            EXPECT_EQ(result.status, 0) << program << " " << option;
            EXPECT_EQ(result.out.rfind("usage: ", 0), 0U) << result.out;
            EXPECT_FALSE(std::filesystem::exists(folder_ / option)) << program;
        }
        // Another option-like name is a usage error, not an output file.
        const auto result = testing_support::RunCommand(
            "cd " + folder_.string() + " && " + program + " --count", folder_);
        EXPECT_EQ(result.status, 2) << program;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "--count")) << program;
    }
}

}  // namespace
}  // namespace kestrin
