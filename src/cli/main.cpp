// kestrin-decode: the decoder without a window. All FILEs form one load, as in the window.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/position_export.h"
#include "adsb/report_list.h"
#include "model/code_page.h"
#include "model/file_io.h"
#include "output/record_export.h"
#include "session/load.h"
#include "session/session.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: kestrin-decode [--kiss|--text] [--register FILE] [--adsb] [--summary]\n"
    "                      [--positions FILE] [--csv] FILE...\n"
    "Decodes KESTRIN beacons from KISS captures (.kss) and text logs (any other name).\n"
    "All FILEs form one load, in the order given.\n"
    "\n"
    "  --kiss, --text     read every FILE as a KISS capture / a text log\n"
    "  --register FILE    aircraft register (default: aircraft_db.csv beside the program)\n"
    "  --csv              print the records as CSV instead of JSON lines\n"
    "  --adsb             print the ADS-B report rows instead of the records\n"
    "  --summary          also print the beacon type summary\n"
    "  --positions FILE   also write the position export to FILE\n"
    "  --help, --version  show this text / the version\n";

enum class Format { ByExtension, Kiss, Text };

struct Options {
    Format format = Format::ByExtension;
    std::optional<std::string> register_path;
    std::optional<std::string> positions_path;
    bool csv = false;
    bool adsb = false;
    bool summary = false;
    std::vector<std::string> files;
};

struct UsageError {
    std::string message;
};

// Takes "--name VALUE" or "--name=VALUE"; advances `i` past a separate value.
std::optional<std::string> OptionValue(std::string_view name, int argc, char** argv, int& i) {
    const std::string_view argument = argv[i];
    if (argument == name) {
        if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a file name"};
        return std::string(argv[++i]);
    }
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        return std::string(argument.substr(name.size() + 1));
    }
    return std::nullopt;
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
        } else if (auto path = OptionValue("--register", argc, argv, i)) {
            options.register_path = std::move(path);
        } else if (auto path = OptionValue("--positions", argc, argv, i)) {
            options.positions_path = std::move(path);
        } else {
            throw UsageError{"unknown option " + std::string(argument)};
        }
    }
    if (options.files.empty()) throw UsageError{"no input file"};
    if (options.csv && options.adsb) throw UsageError{"--csv and --adsb exclude each other"};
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

int Run(const Options& options) {
    kestrin::AircraftRegister aircraft;
    if (options.register_path) {
        std::string contents;
        if (auto error = kestrin::ReadWholeFile(*options.register_path, contents)) {
            PrintError(error->Message());
            return kExitFailure;
        }
        aircraft.LoadText(contents);
    } else {
        aircraft = kestrin::LoadAircraftRegister(kestrin::ProgramFolder() + "/aircraft_db.csv");
    }

    // Only what is printed is built: no dump text, and report rows only when they are asked for.
    kestrin::Session session(std::move(aircraft), kestrin::Settings{});
    session.SetKeepsDumpText(false);
    session.SetCollectsReportRows(options.adsb || options.positions_path.has_value());

    std::vector<kestrin::LoadInput> inputs;
    for (const std::string& path : options.files) {
        kestrin::InputFormat format = kestrin::FormatOfPath(path);
        if (options.format == Format::Kiss) format = kestrin::InputFormat::Kiss;
        if (options.format == Format::Text) format = kestrin::InputFormat::TextLog;
        inputs.push_back({path, format});
    }
    kestrin::LoadListener quiet;
    int status = 0;
    if (const auto error = kestrin::LoadFiles(session, inputs, quiet).error) {
        // A file that fails ends the load; what was decoded before it is still given.
        PrintError(error->Message());
        status = kExitFailure;
    }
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
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const UsageError& error) {
        PrintError(error.message);
        std::fputs(kUsage.data(), stderr);
        return kExitUsage;
    }
}
