// kestrin-decode's command line read into what the run is to do.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrin {
namespace {

// Parse passes the list as the arguments alone, with no program name in front: the first element
// is already read as an option or file, as the empty list giving "no input file" and {"-"} being
// refused show.
DecodeStart Parse(std::vector<std::string_view> arguments) {
    return ParseDecodeOptions(arguments);
}

// Each case must be refused, and its problem text must contain the fragment. Matching a fragment
// lets a case check only the distinctive part, as "exclude each other" does for --stats with
// --remove-source.
TEST(CliOptions, RefusesWhatCannotRun) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* problem;
    };
    const Case cases[] = {
        {{}, "no input file"},
        {{"--bogus", "x.kss"}, "unknown option --bogus"},
        {{"--kiss", "--text", "x.kss"}, "--kiss and --text exclude each other"},
        {{"--csv", "--adsb", "x.kss"}, "--csv and --adsb exclude each other"},
        {{"x.kss", "--register"}, "--register needs a file name"},
        {{"--archive", "a.sqlite", "--from", "yesterday"}, "--from yesterday: not a time"},
        // A date that does not exist is no time either.
        {{"--archive", "a.sqlite", "--to=2026-02-30"}, "--to 2026-02-30: not a time"},
        {{"--archive", "a.sqlite", "--stats", "--remove-source", "x"}, "exclude each other"},
        {{"--archive", "a.sqlite", "--stats", "--csv"}, "print no records"},
        {{"--archive", "a.sqlite", "--summary"}, "need input files"},
        {{"--from", "2026-12-13", "x.kss"}, "read the archive, not files"},
        {{"--quiet", "x.kss"}, "--quiet goes with --archive"},
        {{"--make-register", "db"}, "--make-register needs DBDIR and OUTPUT"},
        // The standard input is a stream: never beside other inputs, never a text log.
        {{"--kiss", "-", "x.kss"}, "must be the only FILE"},
        {{"--kiss", "-", "-"}, "must be the only FILE"},
        {{"-"}, "give --kiss"},
        {{"--text", "-"}, "give --kiss"},
    };
    for (const Case& c : cases) {
        const DecodeStart start = Parse(c.arguments);
        EXPECT_EQ(start.action, DecodeStart::Action::Refuse) << c.problem;
        // find gives npos when the fragment is absent, so this fails both on a wrong message and
        // on an empty one.
        EXPECT_NE(start.problem.find(c.problem), std::string::npos)
            << "wanted \"" << c.problem << "\", got \"" << start.problem << "\"";
    }
}

// "--bogus --help" shows that an unknown option earlier on does not stop the parse before --help
// is seen. "x.kss --version" shows that a file name ahead of it does not stop it either.
TEST(CliOptions, HelpAndVersionWinUntilTheEndOfOptions) {
    EXPECT_EQ(Parse({"--bogus", "--help"}).action, DecodeStart::Action::Help);
    EXPECT_EQ(Parse({"-h"}).action, DecodeStart::Action::Help);
    EXPECT_EQ(Parse({"x.kss", "--version"}).action, DecodeStart::Action::Version);
    // After "--" they are file names.
    const DecodeStart files = Parse({"--", "--help", "-x"});
    // ASSERT rather than EXPECT, so the file list of a refused parse is never compared; the
    // streamed problem names the reason.
    ASSERT_EQ(files.action, DecodeStart::Action::Run) << files.problem;
    // The "--" itself is dropped, and each later word, dash-led or not, becomes a file in the
    // order given.
    EXPECT_EQ(files.options.files, (std::vector<std::string>{"--help", "-x"}));
}

// The long options are given both as separate words and as "--positions=p.csv". --kiss takes no
// value, so "one" and "two" after it are files.
TEST(CliOptions, ValuesComeSeparateOrAfterAnEqualsSign) {
    const DecodeStart start = Parse({"--register", "r.csv", "--positions=p.csv", "--archive",
                                     "a.sqlite", "--csv", "--summary", "--kiss", "one", "two"});
    ASSERT_EQ(start.action, DecodeStart::Action::Run) << start.problem;
    const DecodeOptions& options = start.options;
    EXPECT_EQ(options.register_path, "r.csv");
    EXPECT_EQ(options.positions_path, "p.csv");
    EXPECT_EQ(options.archive_path, "a.sqlite");
    EXPECT_TRUE(options.csv);
    EXPECT_TRUE(options.summary);
    EXPECT_EQ(options.format, InputChoice::Kiss);
    EXPECT_EQ(options.files, (std::vector<std::string>{"one", "two"}));
    // Neither file is "-", so nothing is read from the standard input.
    EXPECT_FALSE(ReadsStandardInput(options));
}

TEST(CliOptions, RangeEndsAreUtcSecondsAndADateIsAWholeDay) {
    // 2026-12-13T00:00:00Z is 20,800 days after 1970-01-01: 1,797,120,000 s.
    const DecodeStart start =
        Parse({"--archive", "a.sqlite", "--from", "2026-12-13", "--to=2026-12-13", "--adsb"});
    ASSERT_EQ(start.action, DecodeStart::Action::Run) << start.problem;
    // A bare date given to --from means its first second.
    EXPECT_EQ(start.options.from_s, 1797120000);
    // A bare date given to --to means its last second: 1797120000 + 86399 = 1797206399, which is
    // 23:59:59 that day.
    EXPECT_EQ(start.options.to_s, 1797120000 + 86399);
    const DecodeStart exact = Parse({"--archive", "a.sqlite", "--from", "2026-12-13T10:00:00Z"});
    // An exact time is kept to the second: 10:00:00 adds 10 × 3600 = 36000 s to the day's start.
    EXPECT_EQ(exact.options.from_s, 1797120000 + 36000);
}

// "-" is accepted only together with --kiss, both on its own and beside --archive with --quiet,
// which the refusal cases require.
TEST(CliOptions, TheStandardInputIsAKissStreamWithOrWithoutAnArchive) {
    const DecodeStart plain = Parse({"--kiss", "-"});
    ASSERT_EQ(plain.action, DecodeStart::Action::Run) << plain.problem;
    EXPECT_TRUE(ReadsStandardInput(plain.options));
    const DecodeStart archived = Parse({"--archive", "a.sqlite", "--quiet", "--kiss", "-"});
    ASSERT_EQ(archived.action, DecodeStart::Action::Run) << archived.problem;
    EXPECT_TRUE(ReadsStandardInput(archived.options));
    EXPECT_EQ(archived.options.archive_path, "a.sqlite");
    // A file that happens to be called "-" is still reachable by its path.
    const DecodeStart path = Parse({"--kiss", "./-"});
    // Only the bare "-" marks the standard input. "./-" names a file of that name but is taken as
    // a path.
    EXPECT_FALSE(ReadsStandardInput(path.options));
}

}  // namespace
}  // namespace kestrin
