#include "output/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/file_io.h"
#include "output/settings.h"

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

TEST(StoreSetting, IsReadBackBySettings) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / "store_setting";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(StoreSetting(folder.string(), "TNC_HOST", "modem.local"));
    ASSERT_FALSE(StoreSetting(folder.string(), "TNC_PORT", "8100"));
    ASSERT_FALSE(StoreSetting(folder.string(), "TNC_PORT", "8101"));
    const Settings settings = ReadSettings(folder.string());
    EXPECT_EQ(settings.tnc_host, "modem.local");
    EXPECT_EQ(settings.tnc_port, 8101);
    EXPECT_TRUE(StoreSetting((folder / "conf.ini" / "no").string(), "TNC_PORT", "1"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrin
