// kestrin-decode --passes and --track run as a user runs them. Expected passes and points are
// pass_reference.py's (tests/orbit), rounded as the program prints them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/dates.h"
#include "model/file_io.h"
#include "support/file_test.h"
#include "support/test_orbit.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

using testing_support::kSunSynchronous;
// kOtherSet is a second element set with catalog number 99902. Stored beside kSunSynchronous, it
// makes a file with two sets: NORAD_ID in the settings picks one, while --tle with no number is
// refused.
constexpr std::string_view kOtherSet =
    "1 99902U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9990\n"
    "2 99902  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56780\n";
// The leading space lets kMunich and kOneDay be appended directly to an argument string.
constexpr std::string_view kMunich = " --latitude 48.1372 --longitude 11.5753 --altitude 520";
// Twenty-four hours starting at noon, written as exact UTC times, so neither end is widened to a
// whole day.
constexpr std::string_view kOneDay = " --from 2026-12-11T12:00:00Z --to 2026-12-12T12:00:00Z";

class OrbitCli : public testing_support::FileTest {
  protected:
    // The program path can be given, so a test can run a copy of the binary that sits beside its
    // own settings file.
    testing_support::RunResult Run(const std::string& arguments,
                                   const std::string& program = KESTRIN_DECODE_BIN) {
        return testing_support::RunCommand(program + " " + arguments, folder_);
    }
};

// The text of a key in a JSON line: "aos" gives "2026-12-11T12:31:35Z".
std::string Text(const std::string& line, const std::string& key) {
    // Only string values are found, because the pattern requires a quote after the colon; numbers
    // such as max_elevation cannot be read this way.
    const std::string start = "\"" + key + "\": \"";
    const std::size_t at = line.find(start);
    // An absent key gives an empty string, which compares unequal to any expected time.
    if (at == std::string::npos) return {};
    const std::size_t from = at + start.size();
    return line.substr(from, line.find('"', from) - from);
}

// The views from SplitLines are copied into strings, so the lines can be kept and compared on
// their own.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string_view line : SplitLines(text)) lines.emplace_back(line);
    return lines;
}

TEST_F(OrbitCli, PrintsPassesAsJsonLinesOrAsATable) {
    const std::string tle = Write("sso.tle", kSunSynchronous);
    const auto json =
        Run("--passes --tle " + tle + std::string(kMunich) + std::string(kOneDay) + " --json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const std::vector<std::string> passes = Lines(json.out);
    // Six passes in the 24 h range, each on a line of its own.
    ASSERT_EQ(passes.size(), 6u) << json.out;
    EXPECT_EQ(passes[0],
              "{\"aos\": \"2026-12-11T12:31:35Z\", \"tca\": \"2026-12-11T12:34:51Z\", \"los\": "
              "\"2026-12-11T12:38:06Z\", \"max_elevation\": 3.92, \"aos_azimuth\": 47.7, "
              "\"tca_azimuth\": 82.8, \"los_azimuth\": 117.9}");
    EXPECT_EQ(passes[5],
              "{\"aos\": \"2026-12-12T02:20:34Z\", \"tca\": \"2026-12-12T02:25:36Z\", \"los\": "
              "\"2026-12-12T02:30:41Z\", \"max_elevation\": 16.02, \"aos_azimuth\": 206.4, "
              "\"tca_azimuth\": 268.6, \"los_azimuth\": 330.9}");

    // The same run with "--tle=" and no --json prints the table instead.
    const auto table = Run("--passes --tle=" + tle + std::string(kMunich) + std::string(kOneDay));
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    // Two heading lines, the first naming the satellite and its catalog number, then the same six
    // passes.
    ASSERT_EQ(lines.size(), 8u) << table.out;
    EXPECT_NE(lines[0].find("KESTRIN TEST SSO (99901)"), std::string::npos) << lines[0];
    // The table gives the full date only at AOS; TCA and LOS show the time alone, followed by the
    // elevation and the three azimuths.
    EXPECT_EQ(lines[2], "2026-12-11 12:31:35  12:34:51  12:38:06    3.92    47.7    82.8   117.9");
}

TEST_F(OrbitCli, SettingsStandInForMissingOptions) {
    // A copy of the program keeps its settings beside it, as a portable one does.
    const fs::path program = folder_ / "kestrin-decode";
    fs::copy_file(KESTRIN_DECODE_BIN, program);
    Write("orbit.tle", std::string(kOtherSet) + std::string(kSunSynchronous));
    // The settings use CR LF line ends and give the latitude and longitude with N and E suffixes,
    // one with a space before it. MIN_ELEVATION 10 drops the first pass of the day, which peaks at
    // 3.92°, so the first AOS moves to 14:05:53.
    Write("conf.ini",
          "TLE_FILE = orbit.tle\r\nNORAD_ID = 99901\r\nLATITUDE = 48.1372N\r\n"
          "LONGITUDE = 11.5753 E\r\nALTITUDE = 520\r\nMIN_ELEVATION = 10\r\n");
    // No --tle or station options are given; all of them come from conf.ini beside the copy.
    const auto from_settings = Run("--passes --json" + std::string(kOneDay), program.string());
    ASSERT_EQ(from_settings.status, 0) << from_settings.err;
    const std::vector<std::string> passes = Lines(from_settings.out);
    ASSERT_EQ(passes.size(), 4u) << from_settings.out;
    EXPECT_EQ(Text(passes[0], "aos"), "2026-12-11T14:05:53Z");

    // An option wins over its setting.
    const auto lower =
        Run("--passes --json --min-elevation 0" + std::string(kOneDay), program.string());
    // --min-elevation 0 overrides the setting's 10, bringing back the six passes seen without
    // settings.
    EXPECT_EQ(Lines(lower.out).size(), 6u) << lower.err;
}

TEST_F(OrbitCli, PassesStartNowWithoutARange) {
    const std::string tle = Write("sso.tle", kSunSynchronous);
    // The times before and after the run bracket the program's "now", so the checks hold however
    // long the run takes.
    const auto before = std::chrono::system_clock::now();
    const auto result = Run("--passes --json --tle " + tle + std::string(kMunich));
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> passes = Lines(result.out);
    ASSERT_FALSE(passes.empty());
    // Whole seconds since the epoch, the same unit that ParseRangeTime returns.
    const auto seconds = [](auto time) {
        return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    };
    // A pass in progress at the start counts, whole; the range is seven days.
    const auto first_los = ParseRangeTime(Text(passes.front(), "los"), RangeEnd::From);
    const auto last_aos = ParseRangeTime(Text(passes.back(), "aos"), RangeEnd::From);
    ASSERT_TRUE(first_los && last_aos) << passes.front();
    // A pass already in progress may have begun before now, but its LOS cannot lie before the
    // start.
    EXPECT_GE(*first_los, seconds(before));
    // Any pass found must begin within seven days of the latest possible start.
    EXPECT_LE(*last_aos, seconds(after) + 7 * 86400);
}

TEST_F(OrbitCli, PrintsTheGroundTrack) {
    const std::string tle = Write("sso.tle", kSunSynchronous);
    const auto json =
        Run("--track --tle " + tle +
            " --from 2026-12-11T12:00:00Z --to 2026-12-11T12:01:00Z --step 30 --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> points = Lines(json.out);
    // A 60 s range with a 30 s step gives points at 0, 30 and 60 s, with both ends included.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0],
              "{\"time\": \"2026-12-11T12:00:00Z\", \"latitude\": -0.2584, \"longitude\": "
              "-140.1825, \"altitude_km\": 507.54}");
    EXPECT_EQ(Text(points[2], "time"), "2026-12-11T12:01:00Z");

    const auto table = Run("--track --tle " + tle +
                           " --from 2026-12-11T12:00:00Z --to 2026-12-11T12:20:00Z --step 600");
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 3u);
    // Twenty minutes with a 600 s step gives three lines, for 0, 600 and 1200 s; the last is at
    // 12:20:00.
    EXPECT_EQ(lines[2], "2026-12-11 12:20:00    74.1697  -172.7168    510.32");
}

TEST_F(OrbitCli, PassesAtTheOrbitsEdges) {
    // The verification set's 28872 fails before and after this range, not within it;
    // pass_reference.py finds the pass from 00:36:30.216 to 00:45:43.304, up to 67.4616 deg.
    const std::string decaying =
        Write("28872.tle",
              "1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534\n"
              "2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708\n");
    // The station is given only latitude and longitude, with no altitude.
    const auto steppe = Run("--passes --tle " + decaying +
                            " --latitude 45 --longitude 75 --from 2005-11-29T00:30:00Z"
                            " --to 2005-11-29T01:15:00Z");
    EXPECT_EQ(steppe.status, 0) << steppe.err;
    EXPECT_EQ(steppe.err, "");
    const std::vector<std::string> lines = Lines(steppe.out);
    ASSERT_EQ(lines.size(), 3u) << steppe.out;
    // The first 47 characters cover the three times and the maximum elevation. The pass of
    // 00:36:30.216 to 00:45:43.304 prints to the second, and 67.4616 prints as 67.46.
    EXPECT_EQ(lines[2].substr(0, 47), "2005-11-29 00:36:30  00:40:57  00:45:43   67.46");

    // A geostationary satellite above the minimum all along (pass_reference.py's).
    const std::string geo =
        Write("geo.tle",
              "1 99904U 26001D   26345.50000000 -.00000100  00000-0  00000-0 0  9997\n"
              "2 99904   0.0500  80.0000 0002000 120.0000  70.0000  1.00273791 12348\n");
    // A three-day range over which the satellite stays above the minimum throughout.
    const auto always = Run("--passes --json --tle " + geo + std::string(kMunich) +
                            " --from 2026-12-11T12:00:00Z --to 2026-12-14T12:00:00Z");
    EXPECT_EQ(always.status, 0) << always.err;
    const std::vector<std::string> spans = Lines(always.out);
    // The whole range is one span, with AOS and LOS clipped to the range ends and always_visible
    // added as the last field.
    ASSERT_EQ(spans.size(), 1u) << always.out;
    EXPECT_EQ(Text(spans[0], "aos"), "2026-12-11T12:00:00Z");
    EXPECT_EQ(Text(spans[0], "los"), "2026-12-14T12:00:00Z");
    EXPECT_NE(spans[0].find("\"max_elevation\": 34.79, "), std::string::npos) << spans[0];
    EXPECT_TRUE(spans[0].ends_with(", \"always_visible\": true}")) << spans[0];

    // A minimum below the horizontal plane widens the passes (pass_reference.py: AOS
    // 14:02:55.932 at -3 degrees, 14:03:46.510 at 0).
    const std::string sso = Write("sso.tle", kSunSynchronous);
    const auto below = Run("--passes --json --tle " + sso + std::string(kMunich) +
                           " --min-elevation -3 --from 2026-12-11T14:00:00Z"
                           " --to 2026-12-11T14:30:00Z");
    EXPECT_EQ(below.status, 0) << below.err;
    // 14:02:55.932 prints as 14:02:56, so times round to the nearest second rather than being cut
    // off.
    EXPECT_EQ(Text(Lines(below.out).at(0), "aos"), "2026-12-11T14:02:56Z");
}

TEST_F(OrbitCli, NamesOldElementsAndEveryError) {
    const std::string tle = Write("sso.tle", kSunSynchronous);
    const auto old =
        Run("--passes --tle " + tle + std::string(kMunich) + " --from 2027-01-01 --to 2027-01-01");
    // Old elements only bring a warning on standard error; the status stays 0.
    EXPECT_EQ(old.status, 0);
    EXPECT_NE(old.err.find("are 20 days old (epoch 2026-12-11 12:00:00 UTC)"), std::string::npos)
        << old.err;

    std::string broken(kSunSynchronous);
    // size() - 2 is the last character before the final line end, the checksum digit of the set's
    // last line.
    broken[broken.size() - 2] = '0';  // line 3's checksum
    const std::string bad = Write("bad.tle", broken);
    const std::string decaying =
        Write("decaying.tle",
              "1 99903U 26001C   26345.50000000  .05000000  00000-0  50000-1 0  9995\n"
              "2 99903  51.6000 120.0000 0010000  80.0000 280.0000 16.20000000 12345\n");
    const std::string two = Write("two.tle", std::string(kSunSynchronous) + std::string(kOtherSet));
    const struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"--passes --tle " + bad + std::string(kMunich), 1,
         "bad.tle: line 3: its checksum is \"0\" but its digits give 3"},
        {"--passes --tle " + two + std::string(kMunich), 1, "holds 2 element sets"},
        {"--passes --tle " + tle + " --latitude 48", 2, "Passes need the station's longitude."},
        {"--passes --tle " + tle + std::string(kMunich) + " --min-elevation 95", 2,
         "The minimum elevation 95 is outside -5..89 degrees."},
        {"--passes --tle " + tle + std::string(kMunich) + " --min-elevation -6", 2,
         "The minimum elevation -6 is outside -5..89 degrees."},
        {"--passes --tle " + tle + std::string(kMunich) + " --from soon", 2,
         "--from soon: not a time"},
        {"--passes --track --tle " + tle, 2, "--passes and --track exclude each other"},
        {"--track --tle " + tle + " --from 2026-12-11", 2, "--track needs --from and --to"},
        {"--track --tle " + tle + std::string(kOneDay) + " --step 0", 2, "--step 0: not a number"},
        {"--track --tle " + tle + std::string(kOneDay) + " --csv", 2,
         "unknown option --csv for --track"},
        // A satellite that comes down: its track up to then, and the end named to the second
        // (python3-sgp4 fails the set with the same code first at 17:06:56.638).
        {"--track --tle " + decaying + " --from 2026-12-11 --to 2027-01-31 --step 3600", 1,
         "the orbit ends at 2026-12-11 17:06:57 UTC: the mean eccentricity left its range"},
        {"--passes --tle " + decaying + std::string(kMunich) + " --from 2026-12-11", 1,
         "the orbit ends at 2026-12-11 17:06:57 UTC: the mean eccentricity left its range"},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                 << result.err;
    }
}

}  // namespace
}  // namespace kestrin
