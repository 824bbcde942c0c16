// kestrin-decode: the decoder without a window. All FILEs form one load, as in the window; the
// archive is added to, or read back, or kept, by the same core the window and the station use.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/position_export.h"
#include "adsb/register_import.h"
#include "adsb/report_list.h"
#include "archive/archive.h"
#include "archive/archive_keeper.h"
#include "model/code_page.h"
#include "model/dates.h"
#include "model/file_io.h"
#include "orbit_commands.h"
#include "settings/file_locations.h"
#include "report/record_export.h"
#include "session/load.h"
#include "session/session.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: kestrin-decode [--kiss|--text] [--register FILE] [--archive FILE [--quiet]]\n"
    "                      [--adsb|--csv] [--summary] [--positions FILE] FILE...\n"
    "       kestrin-decode --archive FILE [--from TIME] [--to TIME] [--csv|--adsb]\n"
    "       kestrin-decode --archive FILE --stats | --remove-source SOURCE\n"
    "       kestrin-decode --make-register DBDIR OUTPUT\n"
    "       kestrin-decode --passes [--tle FILE] [--latitude DEG] [--longitude DEG]\n"
    "                      [--altitude M] [--min-elevation DEG] [--from TIME] [--to TIME] "
    "[--json]\n"
    "       kestrin-decode --track [--tle FILE] --from TIME --to TIME [--step SECONDS] [--json]\n"
    "Decodes KESTRIN beacons from KISS captures (.kss) and text logs (any other name).\n"
    "All FILEs form one load, in the order given.\n"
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
    "  --remove-source SOURCE  remove the beacons that came from SOURCE (a path or\n"
    "                        tnc:HOST:PORT) from the archive\n"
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

enum class Format { ByExtension, Kiss, Text };

struct Options {
    Format format = Format::ByExtension;
    std::optional<std::string> register_path;
    std::optional<std::string> positions_path;
    std::optional<std::string> archive_path;
    std::optional<std::int64_t> from_s;
    std::optional<std::int64_t> to_s;
    std::optional<std::string> remove_source;
    std::optional<std::string> register_database;  // --make-register DBDIR OUTPUT
    bool csv = false;
    bool adsb = false;
    bool summary = false;
    bool quiet = false;
    bool stats = false;
    std::vector<std::string> files;
};

struct UsageError {
    std::string message;
};

// Takes "--name VALUE" or "--name=VALUE"; advances `i` past a separate value. `what` names the
// value for the message when it is missing.
std::optional<std::string> OptionValue(std::string_view name, std::string_view what, int argc,
                                       char** argv, int& i) {
    const std::string_view argument = argv[i];
    if (argument == name) {
        if (i + 1 >= argc) throw UsageError{std::string(name) + " needs " + std::string(what)};
        return std::string(argv[++i]);
    }
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        return std::string(argument.substr(name.size() + 1));
    }
    return std::nullopt;
}

std::int64_t RangeTime(const std::string& text, kestrin::RangeEnd end, std::string_view option) {
    const std::optional<std::int64_t> time = kestrin::ParseRangeTime(text, end);
    if (!time) {
        throw UsageError{std::string(option) + " " + text +
                         ": not a time like 2026-12-13T10:00:00Z or a date like 2026-12-13"};
    }
    return *time;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (files_only || argument.empty() || argument[0] != '-' || argument == "-") {
            options.files.emplace_back(argument);
        } else if (argument == "--") {
            files_only = true;
        } else if (argument == "--kiss" || argument == "--text") {
            const Format format = argument == "--kiss" ? Format::Kiss : Format::Text;
            if (options.format != Format::ByExtension && options.format != format) {
                throw UsageError{"--kiss and --text exclude each other"};
            }
            options.format = format;
        } else if (argument == "--csv") {
            options.csv = true;
        } else if (argument == "--adsb") {
            options.adsb = true;
        } else if (argument == "--summary") {
            options.summary = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--stats") {
            options.stats = true;
        } else if (auto path = OptionValue("--register", "a file name", argc, argv, i)) {
            options.register_path = std::move(path);
        } else if (auto path = OptionValue("--positions", "a file name", argc, argv, i)) {
            options.positions_path = std::move(path);
        } else if (auto path = OptionValue("--archive", "a file name", argc, argv, i)) {
            options.archive_path = std::move(path);
        } else if (auto time = OptionValue("--from", "a time", argc, argv, i)) {
            options.from_s = RangeTime(*time, kestrin::RangeEnd::From, "--from");
        } else if (auto time = OptionValue("--to", "a time", argc, argv, i)) {
            options.to_s = RangeTime(*time, kestrin::RangeEnd::To, "--to");
        } else if (auto source = OptionValue("--remove-source", "a source", argc, argv, i)) {
            options.remove_source = std::move(source);
        } else if (auto folder = OptionValue("--make-register", "a folder", argc, argv, i)) {
            options.register_database = std::move(folder);
        } else {
            throw UsageError{"unknown option " + std::string(argument)};
        }
    }
    if (options.csv && options.adsb) throw UsageError{"--csv and --adsb exclude each other"};
    if (options.register_database) {
        if (options.files.size() != 1) throw UsageError{"--make-register needs DBDIR and OUTPUT"};
        return options;
    }
    const bool range = options.from_s || options.to_s;
    const bool archive_only = options.stats || options.remove_source;
    if (options.files.empty()) {
        if (!options.archive_path) throw UsageError{"no input file"};
        if (options.summary || options.positions_path || options.format != Format::ByExtension) {
            throw UsageError{"--summary, --positions, --kiss and --text need input files"};
        }
        if (options.stats && options.remove_source) {
            throw UsageError{"--stats and --remove-source exclude each other"};
        }
        if (archive_only && (range || options.csv || options.adsb)) {
            throw UsageError{"--stats and --remove-source print no records"};
        }
    } else if (range || archive_only) {
        throw UsageError{"--from, --to, --stats and --remove-source read the archive, not files"};
    }
    if (options.quiet && !options.archive_path) throw UsageError{"--quiet goes with --archive"};
    return options;
}

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kestrin-decode: %s\n", message.c_str());
}

// Lines gather in one buffer that is written out whenever it passes 64 KiB: small enough to
// stay in the cache, where a larger one would mostly cost fresh pages.
class Output {
  public:
    ~Output() { Flush(); }
    void Line(std::string_view text) {
        buffer_ += text;
        EndLine();
    }
    // For a line written straight into the buffer: Buffer() to append its text, then EndLine().
    std::string& Buffer() { return buffer_; }
    void EndLine() {
        buffer_ += '\n';
        if (buffer_.size() > kFlushSize) Flush();
    }
    void Flush() {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        std::fflush(stdout);
        buffer_.clear();
    }

  private:
    static constexpr std::size_t kFlushSize = std::size_t{1} << 16;
    std::string buffer_;
};

// Opens the archive the beacons go into; an archive that can never work is said once, and the
// load goes on without it. A passing failure is the keeper's to tell and retry.
std::unique_ptr<kestrin::ArchiveKeeper> OpenArchive(const std::string& path, bool& failed) {
    auto keeper = std::make_unique<kestrin::ArchiveKeeper>(path);
    keeper->SetTell([](const kestrin::KeeperNotice& notice) { PrintError(notice.text); });
    if (const std::optional<kestrin::ArchiveError> error = keeper->Open()) {
        PrintError(error->Message() + "; going on without the archive");
        failed = true;
        return nullptr;
    }
    return keeper;
}

// At the end of the load the archive gets one last try; beacons it never took are a failure.
bool ArchiveTookEverything(kestrin::ArchiveKeeper& keeper) {
    if (keeper.Failing()) keeper.Retry();
    if (keeper.Waiting() == 0) return true;
    PrintError(std::to_string(keeper.Waiting()) + " beacons could not be archived in " +
               keeper.Path());
    return false;
}

// Report rows are printed (--adsb) or exported (--positions); nothing else needs the register.
bool WantsReportRows(const Options& options) {
    return !options.quiet && (options.adsb || options.positions_path.has_value());
}

// The register the report rows are completed from: the one given, else the program's own,
// which is not read when no rows are wanted (a converted register is large).
std::optional<kestrin::AircraftRegister> ReadRegister(const Options& options) {
    kestrin::AircraftRegister aircraft;
    if (!options.register_path && !WantsReportRows(options)) return aircraft;
    if (options.register_path) {
        std::string contents;
        if (auto error = kestrin::ReadWholeFile(*options.register_path, contents)) {
            PrintError(error->Message());
            return std::nullopt;
        }
        aircraft.LoadText(contents);
        return aircraft;
    }
    const std::string program_folder = kestrin::ProgramFolder();
    kestrin::LocationInputs inputs;
    inputs.layout = kestrin::DetectLayout(program_folder);
    inputs.program_folder = program_folder;
    inputs.installed_data_folder = kestrin::InstalledDataFolder(program_folder);
    inputs.environment = kestrin::CurrentEnvironment();
    return kestrin::LoadAircraftRegister(kestrin::LocateFiles(inputs).register_path);
}

int DecodeFiles(const Options& options, kestrin::AircraftRegister aircraft) {
    // Only what is printed is built: no dump text, and report rows only when they are asked for.
    kestrin::Session session(std::move(aircraft), kestrin::Settings{});
    session.SetKeepsDumpText(false);
    session.SetCollectsReportRows(WantsReportRows(options));

    bool archive_failed = false;
    std::unique_ptr<kestrin::ArchiveKeeper> keeper;
    if (options.archive_path) keeper = OpenArchive(*options.archive_path, archive_failed);
    session.SetArchive(keeper.get());
    kestrin::LoadListener listener;

    std::vector<kestrin::LoadInput> inputs;
    for (const std::string& path : options.files) {
        kestrin::InputFormat format = kestrin::FormatOfPath(path);
        if (options.format == Format::Kiss) format = kestrin::InputFormat::Kiss;
        if (options.format == Format::Text) format = kestrin::InputFormat::TextLog;
        inputs.push_back({path, format});
    }
    int status = 0;
    if (const auto error = kestrin::LoadFiles(session, inputs, listener).error) {
        // A file that fails ends the load; what was decoded before it is still given.
        PrintError(error->Message());
        status = kExitFailure;
    }
    if (archive_failed || (keeper && !ArchiveTookEverything(*keeper))) status = kExitFailure;
    if (options.quiet) return status;

    const kestrin::FrameStore& store = session.store();
    const kestrin::AdsbReportList& reports = session.reports();
    Output out;
    if (options.adsb) {
        for (std::size_t i = 0; i < reports.size(); ++i)
            out.Line(kestrin::Cp1252ToUtf8(reports[i]));
    } else {
        if (options.csv) out.Line(kestrin::RecordCsvHeader());
        for (int n = 1; n <= store.StoredFrameCount(); ++n) {
            if (options.csv) {
                kestrin::AppendRecordCsvLine(out.Buffer(), n, store.Record(n));
            } else {
                kestrin::AppendRecordJsonLine(out.Buffer(), n, store.Record(n));
            }
            out.EndLine();
        }
    }
    if (options.summary) {
        const std::string summary = kestrin::TypeSummaryText(store);
        for (std::string_view line : kestrin::SplitLines(summary)) {
            out.Line(kestrin::Cp1252ToUtf8(line));
        }
    }
    out.Flush();

    if (options.positions_path) {
        const std::string text = kestrin::PositionExportText(reports);
        if (auto error = kestrin::WriteWholeFile(*options.positions_path, text)) {
            PrintError(error->path + " could not be written: " + error->reason);
            status = kExitFailure;
        }
    }
    return status;
}

std::string TimeText(const std::optional<std::int64_t>& seconds) {
    return seconds ? kestrin::DateTimeText(*seconds) : std::string("none");
}

// The archived beacons of the range, in satellite-time order, as the records or report rows
// of a load would be printed.
int PrintArchive(const Options& options, kestrin::Archive& archive,
                 const kestrin::AircraftRegister& aircraft) {
    Output out;
    if (options.csv) out.Line(kestrin::RecordCsvHeader());
    int n = 0;
    const auto error = archive.VisitBeacons(
        {options.from_s, options.to_s}, [&](const kestrin::ArchivedBeacon& beacon) {
            ++n;
            if (options.adsb) {
                if (auto row = kestrin::BuildReportRow(beacon.record, aircraft)) {
                    out.Line(kestrin::Cp1252ToUtf8(*row));
                }
                return true;
            }
            if (options.csv) {
                kestrin::AppendRecordCsvLine(out.Buffer(), n, beacon.record);
            } else {
                kestrin::AppendRecordJsonLine(out.Buffer(), n, beacon.record);
            }
            out.EndLine();
            return true;
        });
    out.Flush();
    if (error) {
        PrintError(error->Message());
        return kExitFailure;
    }
    return 0;
}

int PrintStats(kestrin::Archive& archive) {
    const kestrin::ArchiveResult<kestrin::ArchiveStats> stats = archive.Stats();
    if (!stats) {
        PrintError(stats.Error().Message());
        return kExitFailure;
    }
    Output out;
    out.Line("beacons: " + std::to_string(stats->beacons));
    out.Line("first: " + TimeText(stats->first_s));
    out.Line("last: " + TimeText(stats->last_s));
    for (const kestrin::SourceCount& source : stats->sources) {
        out.Line("source: " + std::to_string(source.beacons) + " " + source.source);
    }
    return 0;
}

int ReadArchive(const Options& options, const kestrin::AircraftRegister& aircraft) {
    // Only a removal changes the archive; the rest must never make or upgrade one, and a
    // removal from an archive that is not there (a mistyped name) must not make one either.
    const kestrin::OpenMode mode =
        options.remove_source ? kestrin::OpenMode::ReadWriteExisting : kestrin::OpenMode::ReadOnly;
    auto archive = kestrin::Archive::Open(*options.archive_path, mode);
    if (!archive) {
        PrintError(archive.Error().Message());
        return kExitFailure;
    }
    if (options.stats) return PrintStats(**archive);
    if (options.remove_source) {
        const kestrin::ArchiveResult<std::int64_t> removed =
            (*archive)->RemoveSource(*options.remove_source);
        if (!removed) {
            PrintError(removed.Error().Message());
            return kExitFailure;
        }
        std::printf("%lld beacons of %s removed\n", static_cast<long long>(*removed),
                    options.remove_source->c_str());
        return 0;
    }
    return PrintArchive(options, **archive, aircraft);
}

int MakeRegister(const Options& options) {
    const kestrin::RegisterImport import =
        kestrin::MakeRegisterFile(*options.register_database, options.files.front());
    if (import.error) {
        PrintError(import.error->Message());
        return kExitFailure;
    }
    std::printf("%zu aircraft written to %s\n", import.aircraft, options.files.front().c_str());
    return 0;
}

int Run(const Options& options) {
    if (options.register_database) return MakeRegister(options);
    std::optional<kestrin::AircraftRegister> aircraft = ReadRegister(options);
    if (!aircraft) return kExitFailure;
    if (options.files.empty()) return ReadArchive(options, *aircraft);
    return DecodeFiles(options, std::move(*aircraft));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("kestrin-decode %s\n", KESTRIN_VERSION);
            return 0;
        }
    }
    if (const std::optional<int> status = kestrin::RunOrbitCommand(argc, argv)) return *status;
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const UsageError& error) {
        PrintError(error.message);
        std::fputs(kUsage.data(), stderr);
        return kExitUsage;
    }
}
