/*
 * Checks how the program chooses its file locations. DetectLayout calls a program installed only
 * when a file with the mark's name sits in the data folder beside its programs folder. LocateFiles
 * then places settings, register, recordings, archive, exports and snapshots by the XDG variables
 * and HOME, while a portable program keeps all but its archive beside itself. The fixture tests
 * run the installed layout in a temporary home to see where writes land. The last test reads and
 * changes the real process environment.
 */
#include "settings/file_locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/file_io.h"
#include "settings/settings_file.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

using testing_support::FileTest;

// The parent of the programs folder gets share/kestrin. A trailing slash is dropped first, so
// /usr/local/bin/ gives /usr/local/share/kestrin.
TEST(InstalledDataFolder, IsShareKestrinBesideTheProgramsFolder) {
    EXPECT_EQ(InstalledDataFolder("/usr/bin"), "/usr/share/kestrin");
    EXPECT_EQ(InstalledDataFolder("/usr/local/bin/"), "/usr/local/share/kestrin");
    EXPECT_EQ(InstalledDataFolder("/tmp/root/opt/kestrin/bin"),
              "/tmp/root/opt/kestrin/share/kestrin");
}

class DetectLayoutTest : public FileTest {};

// Each step adds one thing beside a staged usr/bin and checks that only a regular file with the
// mark's name flips the layout.
TEST_F(DetectLayoutTest, OnlyTheMarkMakesAProgramInstalled) {
    const std::filesystem::path bin = folder_ / "usr" / "bin";
    const std::filesystem::path data = folder_ / "usr" / "share" / "kestrin";
    std::filesystem::create_directories(bin);
    // A build tree: nothing beside the program's folder.
    EXPECT_EQ(DetectLayout(bin.string()), ProgramLayout::Portable);
    // The data folder alone (a register put there by hand) is no mark.
    std::filesystem::create_directories(data);
    Write("usr/share/kestrin/aircraft_db.csv", "icao\n");
    EXPECT_EQ(DetectLayout(bin.string()), ProgramLayout::Portable);
    // A folder by the mark's name is no mark either.
    std::filesystem::create_directories(data / kInstalledMarkName);
    EXPECT_EQ(DetectLayout(bin.string()), ProgramLayout::Portable);
    // The folder must go before a file can be written at the same path.
    std::filesystem::remove(data / kInstalledMarkName);
    Write("usr/share/kestrin/installed", "installed by the package\n");
    EXPECT_EQ(DetectLayout(bin.string()), ProgramLayout::Installed);
}

// One LocateFiles input and the locations it should give. The checks compare field by field, so a
// failure names the location.
struct LocateCase {
    const char* shows;
    ProgramLayout layout;
    Environment environment;
    const char* documents;
    const char* pictures;
    FileLocations expected;
};

TEST(LocateFiles, FollowsTheLayoutAndTheXdgRules) {
    // An empty string stands for an unset variable, so bare has only HOME.
    const Environment xdg{"/home/ham", "/cfg", "/data"};
    const Environment bare{"/home/ham", "", ""};
    // Worked through the third case: settings go to XDG_CONFIG_HOME/kestrin, recordings and
    // archive to XDG_DATA_HOME/kestrin, and exports and snapshots to KESTRIN in the given
    // documents and pictures folders. Empty documents and pictures folders fall back to
    // HOME/Documents and HOME/Pictures. The register is the installed one because no user copy
    // exists on disk at these paths.
    const LocateCase cases[] = {
        {"portable: beside the program, the archive excepted",
         ProgramLayout::Portable,
         xdg,
         "/home/ham/Docs",
         "/home/ham/Pics",
         {"/opt/k", "/opt/k/aircraft_db.csv", "/opt/k", "/data/kestrin", "/opt/k", "/opt/k"}},
        {"portable without XDG_DATA_HOME: the archive in ~/.local/share",
         ProgramLayout::Portable,
         bare,
         "",
         "",
         {"/opt/k", "/opt/k/aircraft_db.csv", "/opt/k", "/home/ham/.local/share/kestrin", "/opt/k",
          "/opt/k"}},
        {"installed with the XDG variables and the desktop's folders",
         ProgramLayout::Installed,
         xdg,
         "/home/ham/Docs",
         "/home/ham/Pics",
         {"/cfg/kestrin", "/usr/share/kestrin/aircraft_db.csv", "/data/kestrin", "/data/kestrin",
          "/home/ham/Docs/KESTRIN", "/home/ham/Pics/KESTRIN"}},
        {"installed without them: HOME's defaults",
         ProgramLayout::Installed,
         bare,
         "",
         "",
         {"/home/ham/.config/kestrin", "/usr/share/kestrin/aircraft_db.csv",
          "/home/ham/.local/share/kestrin", "/home/ham/.local/share/kestrin",
          "/home/ham/Documents/KESTRIN", "/home/ham/Pictures/KESTRIN"}},
        {"relative XDG paths are invalid and ignored",
         ProgramLayout::Installed,
         {"/home/ham", "cfg", "./data"},
         "",
         "",
         {"/home/ham/.config/kestrin", "/usr/share/kestrin/aircraft_db.csv",
          "/home/ham/.local/share/kestrin", "/home/ham/.local/share/kestrin",
          "/home/ham/Documents/KESTRIN", "/home/ham/Pictures/KESTRIN"}},
        {"trailing slashes do not double",
         ProgramLayout::Installed,
         {"/home/ham/", "/cfg/", "/data//"},
         "/home/ham/Docs/",
         "/home/ham/Pics/",
         {"/cfg/kestrin", "/usr/share/kestrin/aircraft_db.csv", "/data/kestrin", "/data/kestrin",
          "/home/ham/Docs/KESTRIN", "/home/ham/Pics/KESTRIN"}},
    };
    for (const LocateCase& c : cases) {
        // The programs folder is given with a trailing slash, and the portable cases show it
        // trimmed to /opt/k.
        const FileLocations found = LocateFiles(
            {c.layout, "/opt/k/", "/usr/share/kestrin", c.environment, c.documents, c.pictures});
        EXPECT_EQ(found.settings_folder, c.expected.settings_folder) << c.shows;
        EXPECT_EQ(found.register_path, c.expected.register_path) << c.shows;
        EXPECT_EQ(found.recordings_folder, c.expected.recordings_folder) << c.shows;
        EXPECT_EQ(found.archive_folder, c.expected.archive_folder) << c.shows;
        EXPECT_EQ(found.export_folder, c.expected.export_folder) << c.shows;
        EXPECT_EQ(found.snapshot_folder, c.expected.snapshot_folder) << c.shows;
    }
}

// The installed program in a temporary home: what it writes lands there and nowhere else.
class InstalledFilesTest : public FileTest {
  protected:
    // Real folders are made so that the existence checks and writes of LocateFiles, StoreSettings
    // and MakeFolder act on this test's tree alone.
    void SetUp() override {
        FileTest::SetUp();
        for (const char* folder : {"home", "config", "data", "program/bin", "program/share"}) {
            std::filesystem::create_directories(folder_ / folder);
        }
        // Documents and pictures are left empty so they come from the temporary home.
        inputs_ = {ProgramLayout::Installed,
                   Path("program/bin"),
                   Path("program/share"),
                   {Path("home"), Path("config"), Path("data")},
                   {},
                   {}};
    }
    std::string Path(const char* below) const { return (folder_ / below).string(); }

    LocationInputs inputs_;
};

// The user's register is preferred only once a file exists under config/kestrin, so LocateFiles
// looks at the disk on each call.
TEST_F(InstalledFilesTest, ReadsTheUsersRegisterBeforeTheInstalledOne) {
    EXPECT_EQ(LocateFiles(inputs_).register_path, Path("program/share/aircraft_db.csv"));
    std::filesystem::create_directories(folder_ / "config" / "kestrin");
    Write("config/kestrin/aircraft_db.csv", "icao\n");
    EXPECT_EQ(LocateFiles(inputs_).register_path, Path("config/kestrin/aircraft_db.csv"));
    // The portable program never reads the user's register.
    inputs_.layout = ProgramLayout::Portable;
    EXPECT_EQ(LocateFiles(inputs_).register_path, Path("program/bin/aircraft_db.csv"));
}

TEST_F(InstalledFilesTest, StoresSettingsInTheConfigFolderAndSnapsIntoPictures) {
    const FileLocations locations = LocateFiles(inputs_);
    // The first change makes the settings folder.
    const SettingValue port[] = {{"TNC_PORT", "8100"}};
    // The settings folder does not exist yet. StoreSettings makes it and writes CR LF line ends,
    // as the read-back shows.
    ASSERT_FALSE(StoreSettings(locations.settings_folder + "/" + kSettingsFileName, port));
    std::string stored;
    ASSERT_FALSE(ReadWholeFile(Path("config/kestrin/conf.ini"), stored));
    EXPECT_EQ(stored, "TNC_PORT=8100\r\n");
    Settings settings = ReadSettingsAt(locations);
    EXPECT_EQ(settings.tnc_port, 8100);
    // With no IMAGE_PATH line, the snapshot folder becomes the image path, with a slash added.
    EXPECT_EQ(settings.image_path, Path("home/Pictures/KESTRIN") + "/");
    // The user's IMAGE_PATH still wins.
    const SettingValue image_path[] = {{"IMAGE_PATH", "/shots/"}};
    ASSERT_FALSE(StoreSettings(locations.settings_folder + "/" + kSettingsFileName, image_path));
    settings = ReadSettingsAt(locations);
    EXPECT_EQ(settings.image_path, "/shots/");
    // Nothing was written beside the installed program.
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "program" / "bin"));
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "program" / "share"));
}

TEST_F(InstalledFilesTest, MakeFolderMakesTheUserFoldersAndReportsAFileInTheWay) {
    const FileLocations locations = LocateFiles(inputs_);
    for (const std::string& folder :
         {locations.recordings_folder, locations.export_folder, locations.snapshot_folder}) {
        // MakeFolder returns no error on success, and again when the folder already exists.
        EXPECT_FALSE(MakeFolder(folder)) << folder;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        EXPECT_FALSE(MakeFolder(folder)) << "an existing folder is fine: " << folder;
    }
    Write("blocked", "a file");
    // A file where a parent folder should be makes the call fail, and the error names the full
    // path asked for.
    const auto error = MakeFolder(Path("blocked") + "/below");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, Path("blocked") + "/below");
    // A path that is itself a file is not accepted as a folder.
    EXPECT_TRUE(MakeFolder(Path("blocked")));
}

TEST(CurrentEnvironment, ReadsHomeAndTheXdgVariables) {
    // The process environment is changed here, so it is saved first and put back at the end.
    const Environment saved = CurrentEnvironment();
    setenv("HOME", "/home/tester", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    unsetenv("XDG_DATA_HOME");
    const Environment read = CurrentEnvironment();
    EXPECT_EQ(read.home, "/home/tester");
    EXPECT_EQ(read.xdg_config_home, "/tmp/cfg");
    EXPECT_EQ(read.xdg_data_home, "");
    // Without HOME the password database still names a home.
    unsetenv("HOME");
    // With HOME unset, a home still comes from the password database.
    EXPECT_FALSE(CurrentEnvironment().home.empty());
    setenv("HOME", saved.home.c_str(), 1);
    if (!saved.xdg_config_home.empty()) {
        setenv("XDG_CONFIG_HOME", saved.xdg_config_home.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    // XDG_DATA_HOME was unset above, so it needs setting again only if it had a value.
    if (!saved.xdg_data_home.empty()) setenv("XDG_DATA_HOME", saved.xdg_data_home.c_str(), 1);
}

}  // namespace
}  // namespace kestrin
