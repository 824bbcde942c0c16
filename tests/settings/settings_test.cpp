/*
 * Checks the reading of conf.ini and the naming of snapshot pictures. ParseSettings turns KEY =
 * value lines into Settings, starting from defaults that depend on the program folder given.
 * CheckSettings parses the same text and also lists each problem with its line, key, reason and a
 * flag, which Text and SettingsNotice turn into messages. ReadSettings reads conf.ini from a
 * folder. SnapshotPath derives a picture path from the input file and the image path, and
 * ConvertedPath gives the PNG name of a picture.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model/file_io.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

// The program folder; the default image path is this folder with a slash added.
constexpr const char* kFolder = "/opt/kestrin";

TEST(ParseSettings, WithoutSettingLinesEverythingKeepsItsDefault) {
    for (const std::string_view contents : {"", "\r\n\r\n", "# only a comment\r\n"}) {
        const Settings settings = ParseSettings(contents, kFolder);
        EXPECT_EQ(settings.image_path, "/opt/kestrin/");
        EXPECT_TRUE(settings.show_snapshot_button);
        EXPECT_EQ(settings.tnc_host, "127.0.0.1");
        EXPECT_EQ(settings.tnc_port, 8001);
    }
}

// Keys match without case while values keep theirs, and blank and # lines are passed over.
TEST(ParseSettings, ReadsTheExampleFileKeepingTheCaseOfTheValue) {
    const Settings settings =
        ParseSettings("# settings\r\n\r\nimage_path = /data/Shots/\r\nScreenshot=yes\r\n", kFolder);
    EXPECT_EQ(settings.image_path, "/data/Shots/");
    EXPECT_TRUE(settings.show_snapshot_button);
}

// Each line is trimmed of blanks and tabs and split at its first =, and the last IMAGE_PATH wins.
// A # starts a comment only as the first character: after a blank it is part of the key, which is
// then unknown and ignored.
TEST(ParseSettings, ImagePathLines) {
    const struct {
        const char* contents;
        const char* image_path;
        const char* shows;
    } cases[] = {
        {"IMAGE_PATH=  /x/Y/  ", "/x/Y/", "blanks around the value go"},
        {"\tImage_Path\t=/x/\t", "/x/", "tabs around key and value go too"},
        {"IMAGE_PATH=/a=b/", "/a=b/", "everything after the first = is the value"},
        {"IMAGE_PATH=/first/\r\nIMAGE_PATH=/last/", "/last/", "the last line wins"},
        {"#IMAGE_PATH=/x/", "/opt/kestrin/", "a comment"},
        {" #IMAGE_PATH=/x/", "/opt/kestrin/", "after a blank: the key is #IMAGE_PATH"},
        {"IMAGE_PATH /x/", "/opt/kestrin/", "no = : skipped"},
        {"   ", "/opt/kestrin/", "a line of blanks is skipped"},
        {"IMAGE_PATHS=/x/", "/opt/kestrin/", "another key is ignored"},
        {"IMAGE_PATH=/shots", "/shots", "no closing / is added"},
        {"IMAGE_PATH=", "", "an empty value is taken"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSettings(c.contents, kFolder).image_path, c.image_path) << c.shows;
    }
}

// Only yes and no, in any case and with blanks trimmed, are taken. A wrong last line does not keep
// an earlier good one: in the last case the 0 returns the button to its shown default although a
// no came before.
TEST(ParseSettings, ScreenshotLines) {
    const struct {
        const char* contents;
        bool visible;
    } cases[] = {
        {"SCREENSHOT = no", false},
        {"screenshot=No", false},
        {"SCREENSHOT=YES  ", true},
        {"Screenshot=yes", true},
        {"SCREENSHOT=no\r\nSCREENSHOT=yes", true},
        // Neither yes nor no: a problem, and the default (shown).
        {"SCREENSHOT=", true},
        {"SCREENSHOT=no please", true},
        {"SCREENSHOT=no\r\nSCREENSHOT=0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSettings(c.contents, kFolder).show_snapshot_button, c.visible) << c.contents;
    }
}

// Orbit values are kept as trimmed text with no check here, so "5.5 " becomes 5.5; unset, they are
// empty.
TEST(ParseSettings, OrbitLinesAreKeptAsGiven) {
    const Settings defaults = ParseSettings("", kFolder);
    EXPECT_EQ(defaults.tle_file, "");
    EXPECT_EQ(defaults.altitude, "");
    const Settings settings = ParseSettings(
        "tle_file = Orbit/Kestrin.TLE\r\nTLE_URL = https://example.org/gp?CATNR=99901\r\n"
        "Altitude = 520\r\nMIN_ELEVATION = 5.5 \r\n",
        kFolder);
    EXPECT_EQ(settings.tle_file, "Orbit/Kestrin.TLE");
    EXPECT_EQ(settings.tle_url, "https://example.org/gp?CATNR=99901");
    EXPECT_EQ(settings.altitude, "520");
    EXPECT_EQ(settings.min_elevation, "5.5");
}

TEST(ParseSettings, LiveLinkLines) {
    const Settings settings =
        ParseSettings("tnc_host = Modem.Local\r\nTNC_PORT = 8100\r\n", kFolder);
    EXPECT_EQ(settings.tnc_host, "Modem.Local");
    EXPECT_EQ(settings.tnc_port, 8100);

    // A port must be a whole number from 1 to 65535; anything else gives 8001. A lone CR ends no
    // line, so the last case is one line whose value, 9000 then CR then TNC_PORT=x, is no number.
    const struct {
        const char* contents;
        int port;
    } ports[] = {{"TNC_PORT=1", 1},       {"TNC_PORT=65535", 65535},
                 {"TNC_PORT=0", 8001},    {"TNC_PORT=65536", 8001},
                 {"TNC_PORT=-1", 8001},   {"TNC_PORT=80.5", 8001},
                 {"TNC_PORT=port", 8001}, {"TNC_PORT=9000\rTNC_PORT=x", 8001}};
    for (const auto& c : ports) {
        EXPECT_EQ(ParseSettings(c.contents, kFolder).tnc_port, c.port) << c.contents;
    }
}

TEST(ParseSettings, ArchiveAndSharingLines) {
    const Settings defaults = ParseSettings("", kFolder);
    EXPECT_TRUE(defaults.archive_on);
    EXPECT_TRUE(defaults.archive_path.empty());
    EXPECT_TRUE(defaults.sids_urls.empty());
    EXPECT_EQ(defaults.sids_max_age_days, 7);

    // SIDS_URL holds URLs split at blanks; the other sharing values are kept as text.
    const Settings set = ParseSettings(
        "ARCHIVE=no\r\nArchive_Path = /data/Beacons.sqlite\r\n"
        "SIDS_URL = https://db.example.org/api/telemetry/  http://127.0.0.1:8080/x \r\n"
        "NORAD_ID=99999\r\nCALLSIGN=DL0ABC\r\nLATITUDE=48.1372\r\nLONGITUDE=-11.5\r\n"
        "SIDS_MAX_AGE_DAYS=3\r\n",
        kFolder);
    EXPECT_FALSE(set.archive_on);
    EXPECT_EQ(set.archive_path, "/data/Beacons.sqlite");
    EXPECT_EQ(set.sids_urls, (std::vector<std::string>{"https://db.example.org/api/telemetry/",
                                                       "http://127.0.0.1:8080/x"}));
    EXPECT_EQ(set.norad_id, "99999");
    EXPECT_EQ(set.callsign, "DL0ABC");
    EXPECT_EQ(set.latitude, "48.1372");
    EXPECT_EQ(set.longitude, "-11.5");
    EXPECT_EQ(set.sids_max_age_days, 3);

    // Only "no" switches the archive off; a bad age keeps the default.
    for (const char* value : {"yes", "0", "off", ""}) {
        EXPECT_TRUE(ParseSettings(std::string("ARCHIVE=") + value, kFolder).archive_on) << value;
    }
    // 99999999 lies beyond the 36500 days that CheckSettings allows.
    for (const char* value : {"0", "-2", "1.5", "many", "99999999"}) {
        EXPECT_EQ(
            ParseSettings(std::string("SIDS_MAX_AGE_DAYS=") + value, kFolder).sids_max_age_days, 7)
            << value;
    }
}

// The line-end kind is decided once for the whole text, so in the second parse SCREENSHOT=no ends
// up inside the IMAGE_PATH value and the button keeps its default.
TEST(ParseSettings, LineEndsFollowTheFileKind) {
    // A file without any CR LF has its lines ended by LF.
    const Settings lf_only = ParseSettings("IMAGE_PATH=/a/\nSCREENSHOT=no\n", kFolder);
    EXPECT_EQ(lf_only.image_path, "/a/");
    EXPECT_FALSE(lf_only.show_snapshot_button);
    // With a CR LF somewhere a lone LF is part of the line.
    const Settings crlf = ParseSettings("IMAGE_PATH=/a/\nSCREENSHOT=no\r\n", kFolder);
    EXPECT_EQ(crlf.image_path, "/a/\nSCREENSHOT=no");
    EXPECT_TRUE(crlf.show_snapshot_button);
}

// A problem as the test expects it: the line, the key and a part of the reason.
struct ExpectedProblem {
    // The 1-based line in the file, counting blank and comment lines.
    int line;
    const char* key;
    // Matched as a substring of the reason, so a case pins only the telling words.
    const char* reason_part;
    // True for a rejected value or a line that sets nothing, false for a key that no program
    // reads.
    bool wrong;
};

// The cases also fix the ranges: a minimum elevation from -5 to 89, an age from 1 to 36500 days,
// and a longitude within -180..180. Keys used by other parts of the program raise no problem, and
// a leading byte order mark is dropped before the key. Empty sharing values mean nothing is given
// rather than a wrong value.
TEST(CheckSettings, EveryValueIsCheckedAndAWrongOneGivesItsDefault) {
    const struct {
        const char* contents;
        std::vector<ExpectedProblem> problems;
        const char* shows;
    } cases[] = {
        {"TNC_PORT = 70000",
         {{1, "TNC_PORT", "\"70000\" is not a whole number from 1 to 65535", true}},
         "a port beyond 65535"},
        {"TNC_PORT = abc", {{1, "TNC_PORT", "\"abc\"", true}}, "a port that is no number"},
        {"TNC_PORT = 8001.0", {{1, "TNC_PORT", "8001.0", true}}, "a port with a fraction"},
        {"TNC_PORT = +8001", {{1, "TNC_PORT", "+8001", true}}, "a port with a sign"},
        {"TNC_HOST =", {{1, "TNC_HOST", "No host is given.", true}}, "an empty host"},
        {"TNC_HOST = modem local",
         {{1, "TNC_HOST", "no host name or address", true}},
         "a host with a blank"},
        {"SIDS_MAX_AGE_DAYS = abc", {{1, "SIDS_MAX_AGE_DAYS", "\"abc\"", true}}, "age no number"},
        {"SIDS_MAX_AGE_DAYS = -1", {{1, "SIDS_MAX_AGE_DAYS", "\"-1\"", true}}, "a negative age"},
        {"SIDS_MAX_AGE_DAYS = 0", {{1, "SIDS_MAX_AGE_DAYS", "from 1 to 36500", true}}, "age 0"},
        {"SIDS_MAX_AGE_DAYS = 2.5", {{1, "SIDS_MAX_AGE_DAYS", "\"2.5\"", true}}, "part days"},
        {"ARCHIVE = maybe",
         {{1, "ARCHIVE", "\"maybe\" is neither YES nor NO", true}},
         "an archive neither on nor off"},
        {"NORAD_ID = abc", {{1, "NORAD_ID", "The NORAD ID \"abc\"", true}}, "a NORAD ID"},
        {"CALLSIGN = DL 1ABC", {{1, "CALLSIGN", "without blanks", true}}, "a callsign"},
        {"LATITUDE = north", {{1, "LATITUDE", "not a number of degrees", true}}, "a latitude"},
        {"LONGITUDE = 181", {{1, "LONGITUDE", "outside -180..180", true}}, "a longitude"},
        {"MIN_ELEVATION = -5", {}, "a minimum below the horizontal plane, for a mountain"},
        {"MIN_ELEVATION = -6",
         {{1, "MIN_ELEVATION", "The minimum elevation -6 is outside -5..89 degrees.", true}},
         "a minimum too far below it"},
        {"SIDS_URL = https://a.example/ ftp://b.example/",
         {{1, "SIDS_URL", "\"ftp://b.example/\" is not an http or https URL", true}},
         "one of the URLs"},
        {"# comment\r\n\r\nTNC_PROT = 8100",
         {{3, "TNC_PROT", "No program of this system reads this key", false}},
         "a misspelt key, with its line counted"},
        {"TNC_PORT 8100", {{1, "", "The line sets nothing", true}}, "a line without ="},
        {"= 8100", {{1, "", "The line sets nothing", true}}, "a value without a key"},
        {"  # an indented comment\r\n\t\r\n", {}, "an indented comment, a line of blanks"},
        {"TNC_PORT = x\r\nTNC_PORT = 8100",
         {{1, "TNC_PORT", "\"x\"", true}},
         "a wrong line is told even when a later one is right"},
        {"TLE_FILE = a.tle\r\nTLE_URL = https://x/\r\nALTITUDE = 500\r\n"
         "MIN_ELEVATION = 10\r\nHTTP_LISTEN = 8080",
         {},
         "keys read by other parts are known"},
        {"\xEF\xBB\xBFTNC_PORT = 8100", {}, "an editor's byte order mark is no part of the key"},
        {"SIDS_URL =\r\nNORAD_ID =\r\nCALLSIGN=\r\nLATITUDE=\r\nLONGITUDE=\r\nARCHIVE_PATH=",
         {},
         "empty sharing values say that nothing is given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shows);
        const SettingsCheck check = CheckSettings(c.contents, kFolder);
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(check.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            const SettingProblem& found = check.problems[i];
            const ExpectedProblem& expected = c.problems[i];
            EXPECT_EQ(found.line, expected.line);
            EXPECT_EQ(found.key, expected.key);
            EXPECT_NE(found.reason.find(expected.reason_part), std::string::npos) << found.reason;
            EXPECT_EQ(found.wrong, expected.wrong);
        }
    }

    // What the wrong values above give: each key's default.
    const Settings wrong =
        CheckSettings(
            "TNC_HOST = a b\nTNC_PORT = 70000\nSIDS_MAX_AGE_DAYS = 2.5\nARCHIVE = maybe\n"
            "SCREENSHOT = maybe\nSIDS_URL = ftp://b/\nNORAD_ID = x\nCALLSIGN = a b\n"
            "LATITUDE = north\nLONGITUDE = 181\n",
            kFolder)
            .settings;
    // The sharing values are compared with a parse of empty text rather than with literals, since
    // only their return to the default matters.
    const Settings defaults = CheckSettings("", kFolder).settings;
    EXPECT_EQ(wrong.tnc_host, "127.0.0.1");
    EXPECT_EQ(wrong.tnc_port, 8001);
    EXPECT_EQ(wrong.sids_max_age_days, 7);
    EXPECT_TRUE(wrong.archive_on);
    EXPECT_TRUE(wrong.show_snapshot_button);
    EXPECT_TRUE(wrong.sids_urls.empty());
    EXPECT_EQ(wrong.norad_id, defaults.norad_id);
    EXPECT_EQ(wrong.callsign, defaults.callsign);
    EXPECT_EQ(wrong.latitude, defaults.latitude);
    EXPECT_EQ(wrong.longitude, defaults.longitude);
}

// Text puts the file, line and key before the reason, and leaves the key out when the line has
// none. SettingsNotice joins all problems with blanks. It adds "The default is used." to a
// rejected value and "the line is skipped" to an unknown key. A line that sets nothing gets
// neither.
TEST(CheckSettings, AProblemIsToldWithItsFileLineAndKey) {
    const SettingsCheck check =
        CheckSettings("TNC_PORT = 70000\nTNC_PROT = 8100\nnonsense\n", kFolder);
    ASSERT_EQ(check.problems.size(), 3U);
    EXPECT_EQ(check.problems[0].Text("/home/ham/.config/kestrin/conf.ini"),
              "/home/ham/.config/kestrin/conf.ini:1: TNC_PORT: The port \"70000\" is not a whole "
              "number from 1 to 65535.");
    EXPECT_EQ(check.problems[2].Text("conf.ini"),
              "conf.ini:3: The line sets nothing: \"KEY = value\" is expected.");
    // The window's status line: the wrong value gives way to the default, the others are
    // skipped.
    EXPECT_EQ(SettingsNotice(check.problems, "conf.ini"),
              "conf.ini:1: TNC_PORT: The port \"70000\" is not a whole number from 1 to 65535. "
              "The default is used. conf.ini:2: TNC_PROT: No program of this system reads this "
              "key; the line is skipped. conf.ini:3: The line sets nothing: \"KEY = value\" is "
              "expected.");
    EXPECT_EQ(SettingsNotice({}, "conf.ini"), "");
}

using testing_support::TempFolder;

TEST(ReadSettings, ReadsConfIniInTheFolder) {
    const TempFolder folder;
    // ReadSettings takes the folder, not the file, and reads conf.ini inside it, here ended by LF
    // only.
    ASSERT_FALSE(WriteWholeFile(folder.path() + "/conf.ini", "SCREENSHOT=no\nIMAGE_PATH=/p/\n"));
    const Settings settings = ReadSettings(folder.path());
    EXPECT_EQ(settings.image_path, "/p/");
    EXPECT_FALSE(settings.show_snapshot_button);
}

TEST(ReadSettings, AMissingFileGivesTheDefaults) {
    const TempFolder folder;
    const Settings settings = ReadSettings(folder.path());
    // The folder given also serves as the program folder for the defaults, so the image path is
    // that folder plus a slash.
    EXPECT_EQ(settings.image_path, folder.path() + "/");
    EXPECT_TRUE(settings.show_snapshot_button);
    EXPECT_EQ(settings.tnc_port, 8001);
}

// Every lower-case txt in the file name becomes bmp, and the folders stay as they are. Without
// one, the extension is replaced or .bmp appended, a leading dot not counting as an extension:
// my.txt.log gives my.bmp.log, and .hidden gives .hidden.bmp. The image path is put in front
// exactly as given.
TEST(SnapshotPath, NamesThePictureAfterTheInputFile) {
    const struct {
        const char* image_path;
        const char* current_file;
        const char* expected;
        const char* shows;
    } cases[] = {
        {"/shots/", "/data/pass1.txt", "/shots/pass1.bmp", "txt becomes bmp"},
        {"/shots/", "/data/my.txt.log", "/shots/my.bmp.log", "txt anywhere in the name"},
        {"/shots/", "/data/pass_txt1.txt", "/shots/pass_bmp1.bmp", "every txt"},
        {"/txt/shots/", "/logs/txt/a.txt", "/txt/shots/a.bmp", "folders are never altered"},
        {"/shots/", "/data/pass1.kss", "/shots/pass1.bmp", "no txt: extension replaced"},
        {"/shots/", "/data/PASS1.TXT", "/shots/PASS1.bmp", "upper-case TXT is no txt"},
        {"/shots/", "/data/pass1", "/shots/pass1.bmp", "no extension: .bmp appended"},
        {"/shots/", "/data/.hidden", "/shots/.hidden.bmp", "a dot-file has no extension"},
        {"/shots/", "/my.data/pass1", "/shots/pass1.bmp", "a dot in a folder is no extension"},
        {"/shots", "/data/pass1.txt", "/shotspass1.bmp", "the prefix goes in front as it is"},
        {"/shots/", "pass1.txt", "/shots/pass1.bmp", "a bare name"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> path = SnapshotPath(c.image_path, c.current_file);
        ASSERT_TRUE(path.has_value()) << c.shows;
        EXPECT_EQ(*path, c.expected) << c.shows;
    }
}

// No path is given when there is no file name, or when the picture would be the input itself.
TEST(SnapshotPath, NeverNamesTheInputFileItself) {
    EXPECT_FALSE(SnapshotPath("/shots/", "").has_value()) << "no input file";
    EXPECT_FALSE(SnapshotPath("/shots/", "/data/").has_value()) << "no file name";
    EXPECT_FALSE(SnapshotPath("/data/", "/data/pic.bmp").has_value()) << "same path";
    EXPECT_TRUE(SnapshotPath("/shots/", "/data/pic.bmp").has_value()) << "another folder";

    // The same file under another spelling of its folder.
    const TempFolder folder;
    // Here the image path spells the input's folder with /./, and the files are made on disk.
    const std::string input = folder.path() + "/pass1.kss";
    ASSERT_FALSE(WriteWholeFile(input, "kiss"));
    ASSERT_FALSE(WriteWholeFile(folder.path() + "/pass1.bmp", "an earlier picture"));
    // An earlier pass1.bmp beside a kss input may be replaced; only the input itself is kept from
    // being named.
    EXPECT_TRUE(SnapshotPath(folder.path() + "/./", input).has_value()) << "a kss is not a bmp";
    const std::string bmp_input = folder.path() + "/pass1.bmp";
    // A bmp input would be its own picture.
    EXPECT_FALSE(SnapshotPath(folder.path() + "/./", bmp_input).has_value());
    // Nor its PNG: the picture of "pass1.png" would be converted into the input itself.
    const std::string png_input = folder.path() + "/pass1.png";
    ASSERT_FALSE(WriteWholeFile(png_input, "a picture loaded as a log"));
    EXPECT_FALSE(SnapshotPath(folder.path() + "/", png_input).has_value());
}

// Only the extension of the last name is replaced by .png, or .png is appended when there is none,
// so a bmp inside names and folders is left alone.
TEST(ConvertedPath, ReplacesOnlyTheExtensionOfTheName) {
    const struct {
        const char* bmp;
        const char* png;
    } cases[] = {
        {"/shots/pass1.bmp", "/shots/pass1.png"},
        {"/shots/pass_bmp1.bmp", "/shots/pass_bmp1.png"},  // "bmp" inside the name stays
        {"/bmp/x.bmp/pass1.bmp", "/bmp/x.bmp/pass1.png"},  // and so do the folders
        {"/shots/my.bmp.log", "/shots/my.bmp.png"},        // the picture of "my.txt.log"
        {"/shots/capture", "/shots/capture.png"},
        {"/shots/.hidden", "/shots/.hidden.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertedPath(c.bmp), c.png) << c.bmp;
}

}  // namespace
}  // namespace kestrin
