// Installs the build into a temporary root, makes the Debian package from it, unpacks that
// and runs the programs from there. Slow steps (install, package, unpack) run once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "model/catalogue.h"
#include "model/file_io.h"
#include "settings/file_locations.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;
using testing_support::RunResult;
using testing_support::TempFolder;

constexpr const char* kAppId = "org.kestrin.TelemetryDecoder";

// The programs the hardening test checks; one absent from the unpacked tree is skipped there, so a
// build without the station passes with two.
constexpr const char* kPackagePrograms[] = {"kestrin", "kestrin-decode", "kestrin-station"};

// Install lists what `cmake --install` puts under the root; Package adds three files that only the
// Debian package carries.
enum class Tree { Install, Package };

// Every file the install puts under the prefix /usr, by the rules of the file-system
// hierarchy and the desktop's conventions; the package adds what Debian's policy asks of it.
std::vector<std::string> ExpectedFiles(Tree tree) {
    // The order here does not matter, because the list is sorted before it is returned and
    // FilesBelow sorts its result the same way.
    std::vector<std::string> files = {
        "/usr/bin/kestrin",
        "/usr/bin/kestrin-decode",
        "/usr/share/applications/org.kestrin.TelemetryDecoder.desktop",
        "/usr/share/icons/hicolor/scalable/apps/kestrin.svg",
        "/usr/share/kestrin/installed",
        "/usr/share/man/man1/kestrin-decode.1.gz",
        "/usr/share/man/man1/kestrin.1.gz",
        "/usr/share/metainfo/org.kestrin.TelemetryDecoder.metainfo.xml",
        "/usr/share/mime/packages/kestrin.xml",
    };
    // Eight raster icon sizes; "48" gives /usr/share/icons/hicolor/48x48/apps/kestrin.png.
    for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"}) {
        files.push_back(std::string("/usr/share/icons/hicolor/") + size + "x" + size +
                        "/apps/kestrin.png");
    }
    // KESTRIN_HAS_STATION is fixed when the test is compiled: the program, its user service, its
    // manual page and four web files exist only in builds with the station.
    if (KESTRIN_HAS_STATION) {
        files.push_back("/usr/bin/kestrin-station");
        files.push_back("/usr/lib/systemd/user/kestrin-station.service");
        files.push_back("/usr/share/man/man1/kestrin-station.1.gz");
        for (const char* page : {"index.html", "app.js", "style.css", "countries-110m.json"}) {
            files.push_back(std::string("/usr/share/kestrin/web/") + page);
        }
    }
    if (tree == Tree::Package) {
        files.push_back("/usr/share/doc/kestrin/changelog.Debian.gz");
        files.push_back("/usr/share/doc/kestrin/copyright");
        files.push_back("/usr/share/lintian/overrides/kestrin");
    }
    // Sorted so that EXPECT_EQ against FilesBelow compares two lists in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

// The files below `root`, as absolute paths of the system they would be installed in.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    // Directories are left out, so an empty directory never shows up; root/usr/bin/kestrin becomes
    // "/usr/bin/kestrin".
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back("/" + fs::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Single quotes keep a path with spaces as one word in the shell command that RunCommand runs.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The text starts empty and is returned as ReadWholeFile leaves it; the call's result is not
// checked.
std::string ReadText(const fs::path& path) {
    std::string text;
    ReadWholeFile(path.string(), text);
    return text;
}

// The value of the first line "key<separator>value" of a text, blanks around it removed.
std::string FieldValue(const std::string& text, const std::string& key, char separator) {
    // Trace for key "Package" and ':' on "  Package: kestrin": start is 2, the key matches, after
    // is 9 and holds ':', the first non-space after it is at 11, so "kestrin" comes back.
    // "Name[de]=" is passed over because the character after the key is not the separator. A
    // missing key and an empty value both give "".
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        const std::size_t after = start + key.size();
        if (after >= line.size() || line[after] != separator) continue;
        const std::size_t first = line.find_first_not_of(' ', after + 1);
        return first == std::string::npos ? "" : line.substr(first);
    }
    return {};
}

// What the suite makes once: the build installed into a root, the package, and the
// package unpacked into another root.
struct Products {
    TempFolder folder;
    fs::path installed;
    fs::path package;
    fs::path unpacked;
    fs::path logs;
    // Results of the three slow steps, filled once in SetUpTestSuite; unpack keeps its default
    // when no .deb was found.
    RunResult install;
    RunResult cpack;
    RunResult unpack;
};

class PackageTest : public testing::Test {
  protected:
    // Runs once before the suite's tests. Failures are only stored here, and SetUp turns them into
    // a failure of each test with the captured output.
    static void SetUpTestSuite() {
        products_ = std::make_unique<Products>();
        Products& p = *products_;
        const fs::path base = p.folder.path();
        p.installed = base / "installed";
        p.unpacked = base / "unpacked";
        p.logs = base / "logs";
        fs::create_directories(p.logs);
        // KESTRIN_CMAKE and KESTRIN_CPACK are joined to neighbouring string literals at compile
        // time, so they must be string literals themselves.
        const std::string build = Quoted(KESTRIN_BUILD_DIR);
        // DESTDIR is prepended to the /usr prefix, so files land at installed/usr/... and nothing
        // is written to the real system.
        p.install = RunCommand("DESTDIR=" + Quoted(p.installed) + " " KESTRIN_CMAKE " --install " +
                                   build + " --prefix /usr",
                               p.logs);
        p.cpack = RunCommand(KESTRIN_CPACK " --config " + build + "/CPackConfig.cmake -B " +
                                 Quoted(base / "package"),
                             p.logs);
        // Takes the .deb from cpack's output folder; if there were several, the last one the
        // iterator gives wins.
        for (const auto& entry : fs::directory_iterator(base / "package")) {
            if (entry.path().extension() == ".deb") p.package = entry.path();
        }
        if (!p.package.empty()) {
            p.unpack =
                RunCommand("dpkg -x " + Quoted(p.package) + " " + Quoted(p.unpacked), p.logs);
        }
    }
    static void TearDownTestSuite() { products_.reset(); }

    // Checked before every test, so a broken install or package stops each test at once, with the
    // step's output as the message.
    void SetUp() override {
        ASSERT_EQ(products_->install.status, 0) << products_->install.err;
        ASSERT_EQ(products_->cpack.status, 0) << products_->cpack.out << products_->cpack.err;
        ASSERT_FALSE(products_->package.empty()) << "cpack made no .deb";
        ASSERT_EQ(products_->unpack.status, 0) << products_->unpack.err;
    }

    // Runs a command with its output caught in a folder of its own.
    RunResult Run(const std::string& command) {
        // Every Run shares this one log folder below the suite's temporary folder.
        const fs::path logs = products_->folder.path() + "/run";
        fs::create_directories(logs);
        return RunCommand(command, logs);
    }

    static const Products& products() { return *products_; }

  private:
    // Static, so the products made in SetUpTestSuite outlive each test fixture and are shared by
    // all of them.
    static std::unique_ptr<Products> products_;
};

std::unique_ptr<Products> PackageTest::products_;

TEST_F(PackageTest, InstallPutsEveryFileWhereTheHierarchyExpectsIt) {
    // Both lists are sorted absolute paths, so any extra or missing file fails this check and
    // shows up in the diff.
    EXPECT_EQ(FilesBelow(products().installed), ExpectedFiles(Tree::Install));
    // The mark stands where the installed programs look for it.
    EXPECT_EQ(DetectLayout((products().installed / "usr/bin").string()), ProgramLayout::Installed);
    // The programs in the build tree stay portable.
    EXPECT_EQ(DetectLayout(fs::path(KESTRIN_DECODE_BIN).parent_path().string()),
              ProgramLayout::Portable);
}

TEST_F(PackageTest, DesktopEntryAndMetainfoValidate) {
    const fs::path share = products().installed / "usr/share";
    const RunResult desktop =
        Run("desktop-file-validate " +
            Quoted(share / "applications" / (std::string(kAppId) + ".desktop")));
    EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
    // desktop-file-validate exits with 0 on mere hints, so its standard output must also be empty.
    EXPECT_EQ(desktop.out, "") << "hints and warnings are reported too";
    const RunResult metainfo =
        Run("appstreamcli validate --no-net " +
            Quoted(share / "metainfo" / (std::string(kAppId) + ".metainfo.xml")));
    EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;
}

TEST_F(PackageTest, DesktopEntryOpensTheTypeTheMimeDescriptionGivesCaptures) {
    const fs::path share = products().installed / "usr/share";
    const std::string desktop =
        ReadText(share / "applications" / (std::string(kAppId) + ".desktop"));
    EXPECT_EQ(FieldValue(desktop, "Exec", '='), "kestrin %F");
    EXPECT_EQ(FieldValue(desktop, "Name", '='), "KESTRIN Telemetry Decoder");
    const std::string mime_types = FieldValue(desktop, "MimeType", '=');
    ASSERT_FALSE(mime_types.empty());
    // shared-mime-info's own reading of the description: the glob of captures leads to the
    // type the desktop entry opens.
    const fs::path mime = products().folder.path() + "/mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(share / "mime/packages/kestrin.xml", mime / "packages/kestrin.xml");
    const RunResult update = Run("update-mime-database " + Quoted(mime));
    ASSERT_EQ(update.status, 0) << update.err;
    const std::string globs = ReadText(mime / "globs2");
    // globs2 lines have the form weight:type:glob, so ":*.kss" ends the type field of the capture
    // glob's line.
    const std::size_t line = globs.find(":*.kss");
    ASSERT_NE(line, std::string::npos) << globs;
    // When the capture line is the file's first, rfind gives npos and npos + 1 wraps to 0, which
    // is still the start of the line.
    const std::size_t start = globs.rfind('\n', line) + 1;
    const std::size_t type_start = globs.find(':', start) + 1;
    const std::string capture_type = globs.substr(type_start, line - type_start);
    // The desktop entry's MimeType must list exactly that one type, with the trailing ';' the
    // format asks for.
    EXPECT_EQ(mime_types, capture_type + ";");
}

TEST_F(PackageTest, ManualPagesRenderWithoutWarnings) {
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(products().installed / "usr/share/man/man1")) {
        // A fixed MANWIDTH makes the rendering independent of the terminal; with --warnings, any
        // groff warning ends up in err.
        const RunResult rendered = Run("MANWIDTH=80 man --warnings -l " + Quoted(entry.path()));
        EXPECT_EQ(rendered.status, 0) << entry.path();
        EXPECT_EQ(rendered.err, "") << entry.path();
        EXPECT_NE(rendered.out.find("SYNOPSIS"), std::string::npos) << entry.path();
        ++pages;
    }
    // One page per program: three with the station, two without.
    EXPECT_EQ(pages, KESTRIN_HAS_STATION ? 3 : 2);
}

TEST_F(PackageTest, FieldsAreThoseOfAHamRadioPackage) {
    // dpkg-deb -I prints the control fields indented by a space, which FieldValue skips.
    const RunResult info = Run("dpkg-deb -I " + Quoted(products().package));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(FieldValue(info.out, "Package", ':'), "kestrin");
    // "-1" is the Debian revision appended to the upstream version.
    EXPECT_EQ(FieldValue(info.out, "Version", ':'), std::string(KESTRIN_VERSION) + "-1");
    EXPECT_EQ(FieldValue(info.out, "Section", ':'), "hamradio");
    EXPECT_EQ(FieldValue(info.out, "Priority", ':'), "optional");
    EXPECT_NE(FieldValue(info.out, "Maintainer", ':').find('@'), std::string::npos);
    EXPECT_EQ(FieldValue(info.out, "Description", ':'),
              "telemetry decoder for the amateur satellite KESTRIN");
    // The libraries the programs link come from the programs themselves; the fonts and the web
    // page's scripts are named.
    const std::string depends = FieldValue(info.out, "Depends", ':');
    for (const char* library :
         {"libc6", "libstdc++6", "libqt6widgets6", "libqt6network6", "libqcustomplot2.1-qt6",
          "libsqlite3-0", "fonts-liberation2", "libjs-dygraphs", "libjs-leaflet"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    }
    // rfind with position 0 tests for a prefix: the file name must begin with kestrin_VERSION-1_.
    EXPECT_EQ(products().package.filename().string().rfind(
                  "kestrin_" + std::string(KESTRIN_VERSION) + "-1_", 0),
              0u);
}

TEST_F(PackageTest, ContentsAreTheInstalledFilesOwnedByRoot) {
    const RunResult contents = Run("dpkg-deb -c " + Quoted(products().package));
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::vector<std::string> files;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        // Each listing line gives mode, owner/group, size, date, time and path, split at
        // whitespace; the path looks like "./usr/bin/kestrin".
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << path;
        // Directories are checked for their mode and then left out, since ExpectedFiles lists only
        // files.
        if (mode.front() == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x") << path;
            continue;
        }
        const bool program = path.rfind("./usr/bin/", 0) == 0;
        EXPECT_EQ(mode, program ? "-rwxr-xr-x" : "-rw-r--r--") << path;
        // Dropping the leading '.' turns "./usr/bin/kestrin" into "/usr/bin/kestrin", the form
        // ExpectedFiles uses.
        files.push_back(path.substr(1));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, ExpectedFiles(Tree::Package));
}

// Pedantic and informational tags included: what is left are the tags the package's own
// overrides explain (shown with --show-overrides, never here).
TEST_F(PackageTest, LintianFindsNothing) {
    const RunResult lintian =
        Run("lintian --pedantic -I --fail-on error,warning " + Quoted(products().package));
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(lintian.out, "");
}

// What hardening-check finds in each program: yes to all but control-flow integrity, which
// Debian's own builds leave out too.
TEST_F(PackageTest, ProgramsAreHardenedAsDebianBuildsThem) {
    for (const char* program : kPackagePrograms) {
        const fs::path path = products().unpacked / "usr/bin" / program;
        // Skips programs the build did not make, such as kestrin-station without the station.
        if (!fs::exists(path)) continue;
        const RunResult check = Run("hardening-check " + Quoted(path));
        std::istringstream lines(check.out);
        int checked = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.rfind(": ");
            // Only indented lines with ": " are property lines. " Stack protected: yes" gives the
            // property "Stack protected" and the verdict "yes"; rfind uses the last ": ", so a
            // colon inside a property name stays in the name.
            if (line.empty() || line[0] != ' ' || colon == std::string::npos) continue;
            const std::string property = line.substr(1, colon - 1);
            const std::string verdict = line.substr(colon + 2);
            // Counted before the exemptions, so the lower bound of five also covers the skipped
            // properties and fails when the tool printed nothing or failed.
            ++checked;
            if (property == "Control flow integrity") continue;
            // Built with -fstack-clash-protection, but the probes it looks for appear only in
            // functions with a frame larger than a page, and the programs have none.
            if (property == "Stack clash protection" &&
                verdict == "unknown, no -fstack-clash-protection instructions found") {
                continue;
            }
            EXPECT_EQ(verdict.rfind("yes", 0), 0u) << program << ": " << line;
        }
        EXPECT_GE(checked, 5) << check.out << check.err;
        // Debian's strip leaves no compiler version notes behind either.
        const RunResult sections = Run("objdump -h " + Quoted(path));
        ASSERT_EQ(sections.status, 0) << sections.err;
        // A .comment section would hold compiler identification strings that a Debian strip
        // removes.
        EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << program;
    }
}

TEST_F(PackageTest, UnpackedProgramsRunAndKnowTheyAreInstalled) {
    const fs::path bin = products().unpacked / "usr/bin";
    // Run from the unpacked tree, so this checks that the packaged binary itself starts and prints
    // its version.
    const RunResult version = Run(Quoted(bin / "kestrin-decode") + " --version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "kestrin-decode " KESTRIN_VERSION "\n");

    // One beacon with an aircraft report, decoded with a register from the user's folder.
    const fs::path home = products().folder.path() + "/home";
    fs::create_directories(home / "config/kestrin");
    capture::BeaconFields fields;
    fields.timestamp_s = 0x5685C180;
    fields.values[kIcaoAddressIndex] = 0x3C6444;
    fields.values[kLatitudeIndex] = 52.5;
    fields.values[kLongitudeIndex] = 13.25;
    const std::string capture_path = (home / "pass.kss").string();
    // WriteWholeFile, like StoreSetting, reports success with a false value, hence ASSERT_FALSE.
    ASSERT_FALSE(WriteWholeFile(capture_path, capture::KissFrame(capture::MakeBeacon(fields))));
    ASSERT_FALSE(WriteWholeFile((home / "config/kestrin/aircraft_db.csv").string(),
                                "icao,reg,owner,registration,type\r\n"
                                "3C6444,D-AIBD,,D-AIBD,A319\r\n"));
    const RunResult decoded =
        Run(Quoted(bin / "kestrin-decode") + " --adsb --register " +
            Quoted(home / "config/kestrin/aircraft_db.csv") + " " + Quoted(capture_path));
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("D-AIBD A319"), std::string::npos) << decoded.out;
    // One line of output: only the single beacon is printed, with the registration and type taken
    // from the user's register.
    EXPECT_EQ(std::count(decoded.out.begin(), decoded.out.end(), '\n'), 1) << decoded.out;

    // Where that program keeps its files for a user whose XDG folders are temporary ones.
    ASSERT_EQ(DetectLayout(bin.string()), ProgramLayout::Installed);
    // The three strings in the inner braces are the home, config and data folders, so settings go
    // to config/kestrin, recordings to data/kestrin, and exports and snapshots below home.
    const FileLocations places =
        LocateFiles({DetectLayout(bin.string()),
                     bin.string(),
                     InstalledDataFolder(bin.string()),
                     {home.string(), (home / "config").string(), (home / "data").string()},
                     {},
                     {}});
    EXPECT_EQ(places.settings_folder, (home / "config/kestrin").string());
    EXPECT_EQ(places.register_path, (home / "config/kestrin/aircraft_db.csv").string());
    EXPECT_EQ(places.recordings_folder, (home / "data/kestrin").string());
    EXPECT_EQ(places.export_folder, (home / "Documents/KESTRIN").string());
    EXPECT_EQ(places.snapshot_folder, (home / "Pictures/KESTRIN").string());
    // With the user's register gone and the config and data folders left empty, register_path
    // falls back to the copy in the installed data folder.
    fs::remove(home / "config/kestrin/aircraft_db.csv");
    EXPECT_EQ(LocateFiles({ProgramLayout::Installed,
                           bin.string(),
                           InstalledDataFolder(bin.string()),
                           {home.string(), "", ""},
                           {},
                           {}})
                  .register_path,
              (products().unpacked / "usr/share/kestrin/aircraft_db.csv").string());
}

}  // namespace
}  // namespace kestrin
