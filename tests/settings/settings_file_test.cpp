#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "model/file_io.h"
#include "settings/settings.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

TEST(WithSetting, ChangesOnlyTheLineThatCounts) {
    struct Case {
        const char* contents;
        const char* expected;
    };
    const Case cases[] = {
        // A missing or empty file gets the one line.
        {"", "TNC_PORT=8100\r\n"},
        // The last line with the key wins when the file is read, so that one changes.
        {"tnc_port = 1\r\n# TNC_PORT=2\r\nTnc_Port=3\r\nSCREENSHOT=no\r\n",
         "tnc_port = 1\r\n# TNC_PORT=2\r\nTNC_PORT=8100\r\nSCREENSHOT=no\r\n"},
        // Other keys and a key that only starts alike are kept; the new line follows them.
        {"TNC_PORTS=9\r\nIMAGE_PATH=/Shots/",
         "TNC_PORTS=9\r\nIMAGE_PATH=/Shots/\r\nTNC_PORT=8100\r\n"},
        // A file with LF ends keeps them.
        {"SCREENSHOT=yes\n", "SCREENSHOT=yes\nTNC_PORT=8100\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithSetting(c.contents, "TNC_PORT", "8100"), c.expected) << c.contents;
    }
}

using testing_support::FileTest;
using StoreSettings_ = FileTest;

std::string Contents(const std::string& path) {
    std::string contents;
    EXPECT_FALSE(ReadWholeFile(path, contents)) << path;
    return contents;
}

TEST_F(StoreSettings_, AreReadBackBySettings) {
    const std::string path = (folder_ / kSettingsFileName).string();
    const SettingValue link[] = {{"TNC_HOST", "modem.local"}, {"TNC_PORT", "8100"}};
    ASSERT_FALSE(StoreSettings(path, link));
    const SettingValue port[] = {{"TNC_PORT", "8101"}};
    ASSERT_FALSE(StoreSettings(path, port));
    const Settings settings = ReadSettings(folder_.string());
    EXPECT_EQ(settings.tnc_host, "modem.local");
    EXPECT_EQ(settings.tnc_port, 8101);
    EXPECT_TRUE(StoreSettings((folder_ / "conf.ini" / "no").string(), port));
}

TEST_F(StoreSettings_, ReplaceTheFileWholeKeepingItsOtherLinesAndPermissions) {
    const std::string path = Write("conf.ini", "IMAGE_PATH=/shots/\r\nSCREENSHOT=no\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // A second name for the old file: a rewrite in place would change what it reads too.
    const std::string old_name = (folder_ / "old").string();
    std::filesystem::create_hard_link(path, old_name);

    const SettingValue port[] = {{"TNC_PORT", "8100"}};
    ASSERT_FALSE(StoreSettings(path, port));
    EXPECT_EQ(Contents(path), "IMAGE_PATH=/shots/\r\nSCREENSHOT=no\r\nTNC_PORT=8100\r\n");
    EXPECT_EQ(Contents(old_name), "IMAGE_PATH=/shots/\r\nSCREENSHOT=no\r\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 2);

    ASSERT_FALSE(StoreSettings(path, port, /*owner_only=*/true));
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(StoreSettings_, ThroughALinkReplaceTheFileItPointsTo) {
    std::filesystem::create_directories(folder_ / "real");
    const std::string target = Write("real/conf.ini", "SCREENSHOT=no\n");
    const std::string link = (folder_ / "conf.ini").string();
    std::filesystem::create_symlink("real/conf.ini", link);

    const SettingValue host[] = {{"TNC_HOST", "modem"}};
    ASSERT_FALSE(StoreSettings(link, host));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(target), "SCREENSHOT=no\nTNC_HOST=modem\n");
}

TEST_F(StoreSettings_, LeaveAFileThatCannotBeReadAlone) {
    // A folder in the file's place cannot be read, not even by root.
    std::filesystem::create_directories(folder_ / "conf.ini" / "inside");
    const SettingValue host[] = {{"TNC_HOST", "modem"}};
    const std::optional<FileError> error = StoreSettings((folder_ / "conf.ini").string(), host);
    ASSERT_TRUE(error);
    EXPECT_NE(error->reason.find("could not be read"), std::string::npos) << error->reason;
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "conf.ini" / "inside"));
}

}  // namespace
}  // namespace kestrin
