/*
 * Declares what the decoder's command line comes to. ParseDecodeOptions turns the arguments into a
 * DecodeStart, whose action says whether to run, show help or the version, or refuse with a
 * one-sentence problem. Its DecodeOptions carry the run's settings. An optional field stays empty
 * when its option is absent, and cli_options.cpp uses that to tell the modes apart: decoding
 * FILEs, reading the archive back, or converting a register.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// kestrin-decode's command line: what the run is to do.
namespace kestrin {

// The name that stands for the standard input among the FILEs.
inline constexpr std::string_view kStandardInputName = "-";

// ByExtension is the default: by the usage text, .kss names are read as KISS captures and any
// other name as a text log.
enum class InputChoice { ByExtension, Kiss, Text };

struct DecodeOptions {
    InputChoice format = InputChoice::ByExtension;
    std::optional<std::string> register_path;
    std::optional<std::string> positions_path;
    std::optional<std::string> archive_path;
    // Set only from --from and --to, which are allowed only when no FILE is given.
    std::optional<std::int64_t> from_s;
    std::optional<std::int64_t> to_s;
    // Allowed only without FILEs and without --stats.
    std::optional<std::string> remove_source;
    std::optional<std::string> register_database;  // --make-register DBDIR OUTPUT
    bool csv = false;
    bool adsb = false;
    bool summary = false;
    // Refused unless archive_path is set.
    bool quiet = false;
    bool stats = false;
    // Non-option arguments in their given order. A "-" among them must be the only FILE and needs
    // --kiss.
    std::vector<std::string> files;
};

struct DecodeStart {
    // Help, Version and Refuse stop the run before anything is read; options matters only for Run.
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    DecodeOptions options;
    std::string problem;  // why it refuses to run, one sentence
};

// The text shown for Help. Its forms for reading the archive without FILEs match the rules
// CheckCombination enforces.
inline constexpr std::string_view kDecodeUsage =
    "Usage: kestrin-decode [--kiss|--text] [--register FILE] [--archive FILE [--quiet]]\n"
    "                      [--adsb|--csv] [--summary] [--positions FILE] FILE...\n"
    "       kestrin-decode --kiss [options as above] -\n"
    "       kestrin-decode --archive FILE [--from TIME] [--to TIME] [--csv|--adsb]\n"
    "       kestrin-decode --archive FILE --stats | --remove-source SOURCE\n"
    "       kestrin-decode --make-register DBDIR OUTPUT\n"
    "       kestrin-decode --passes [--tle FILE] [--latitude DEG] [--longitude DEG]\n"
    "                      [--altitude M] [--min-elevation DEG] [--from TIME] [--to TIME] "
    "[--json]\n"
    "       kestrin-decode --track [--tle FILE] --from TIME --to TIME [--step SECONDS] [--json]\n"
    "Decodes KESTRIN beacons from KISS captures (.kss) and text logs (any other name).\n"
    "All FILEs form one load, in the order given. The FILE - is the standard input, read\n"
    "as a KISS stream (give --kiss): each record is printed as its beacon arrives.\n"
    "\n"
    "  --kiss, --text        read every FILE as a KISS capture / a text log\n"
    "  --register FILE       aircraft register (default: the program's aircraft_db.csv)\n"
    "  --csv                 print the records as CSV instead of JSON lines\n"
    "  --adsb                print the ADS-B report rows instead of the records\n"
    "  --summary             also print the beacon type summary\n"
    "  --positions FILE      also write the position export to FILE\n"
    "  --archive FILE        with FILEs: add every beacon to the archive FILE; without:\n"
    "                        print the archived beacons of the range in time order\n"
    "  --quiet               print nothing but errors\n"
    "  --from TIME, --to TIME  the range, both ends included: 2026-12-13T10:00:00Z (UTC)\n"
    "                        or a date 2026-12-13 (its first / last second)\n"
    "  --stats               print the archive's count, first and last time and sources\n"
    "  --remove-source SOURCE  remove the beacons that came from SOURCE (a path,\n"
    "                        tnc:HOST:PORT or stdin) from the archive\n"
    "  --make-register DBDIR OUTPUT  convert dump1090-mutability's aircraft database\n"
    "                        (in DBDIR) into the register OUTPUT\n"
    "  --passes              print the satellite's passes over the station (from now for\n"
    "                        7 days unless --from and --to say otherwise); conf.ini's\n"
    "                        TLE_FILE, NORAD_ID, LATITUDE, LONGITUDE, ALTITUDE and\n"
    "                        MIN_ELEVATION stand in for missing options\n"
    "  --track               print the sub-satellite point every --step seconds (60)\n"
    "  --tle FILE            two-line element sets, NORAD_ID choosing among several\n"
    "  --json                one JSON line per pass or point\n"
    "  --help, --version     show this text / the version\n";

// Reads the command line (without the program's name). "--name VALUE" and "--name=VALUE"
// both; "--" ends the options. --help and --version win over everything before "--".
DecodeStart ParseDecodeOptions(std::span<const std::string_view> arguments);

// The run reads its beacons from the standard input, as a stream.
bool ReadsStandardInput(const DecodeOptions& options);

}  // namespace kestrin
