// kestrin-decode: the decoder without a window. All FILEs form one load, as in the window; the
// archive is added to, or read back, or kept, by the same core the window and the station use.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "archive/journal.h"
#include "cli/cli_options.h"
#include "decode/beacon.h"
#include "model/code_page.h"
#include "model/dates.h"
#include "model/file_io.h"
#include "model/version.h"
#include "orbit_commands.h"
#include "report/record_export.h"
#include "session/load.h"
#include "session/session.h"
#include "settings/file_locations.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using kestrin::DecodeOptions;
using kestrin::InputChoice;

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

// Report rows are printed (--adsb) or exported (--positions); nothing else needs the register.
bool WantsReportRows(const DecodeOptions& options) {
    return !options.quiet && (options.adsb || options.positions_path.has_value());
}

// The register the report rows are completed from: the one given, else the program's own,
// which is not read when no rows are wanted (a converted register is large).
std::optional<kestrin::AircraftRegister> ReadRegister(const DecodeOptions& options) {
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
    return kestrin::LoadAircraftRegister(
        kestrin::LocateFiles(kestrin::ProgramLocationInputs(kestrin::ProgramFolder()))
            .register_path);
}

// A journal's beacon frame decoded for the archive, as the keeper replays a stopped run's.
bool DecodeJournalFrame(std::span<const std::uint8_t> frame, kestrin::FrameRecord& record) {
    if (frame.size() != static_cast<std::size_t>(kestrin::kBeaconLength)) return false;
    kestrin::DecodeBeacon(frame, &record);
    return true;
}

// The session of a decoding run: only what is printed is built (no dump text, and report rows
// only when they are asked for), and the archive --archive names, through the keeper the
// window and the station use: an archive that can never work refuses the run before anything
// is read (Refused); one that fails for a while keeps the beacons waiting and is told by the
// keeper. Opening it archives what stopped runs left in their journals.
class DecodingRun {
  public:
    DecodingRun(const DecodeOptions& options, kestrin::AircraftRegister aircraft)
        : session_(std::move(aircraft), kestrin::Settings{}) {
        session_.SetKeepsDumpText(false);
        session_.SetCollectsReportRows(WantsReportRows(options));
        if (!options.archive_path) return;
        kestrin::ArchiveOptions archive_options;
        archive_options.cache_kib = kestrin::kImportCacheKib;  // imports, not months of running
        kestrin::KeeperPolicy policy;
        policy.decode_frame = DecodeJournalFrame;
        keeper_ = std::make_unique<kestrin::ArchiveKeeper>(*options.archive_path, archive_options,
                                                           std::move(policy));
        keeper_->SetTell([](const kestrin::KeeperNotice& notice) { PrintError(notice.text); });
        if (const std::optional<kestrin::ArchiveError> error = keeper_->Open()) {
            PrintError(error->Message() + "; nothing was read");
            refused_ = true;
            keeper_.reset();
            return;
        }
        session_.SetArchive(keeper_.get());
    }
    DecodingRun(const DecodingRun&) = delete;
    DecodingRun& operator=(const DecodingRun&) = delete;

    kestrin::Session& session() { return session_; }
    // The archive can never work: the run ends before it reads anything.
    bool Refused() const { return refused_; }
    kestrin::ArchiveKeeper* keeper() { return keeper_.get(); }

    // At the end the archive gets one last try; beacons it never took are a failure, and so is
    // an archive that could not be opened.
    bool ArchiveTookEverything() {
        if (!keeper_) return !refused_;
        if (keeper_->Failing()) keeper_->Retry();
        if (keeper_->Waiting() == 0) return true;
        PrintError(std::to_string(keeper_->Waiting()) + " beacons could not be archived in " +
                   keeper_->Path());
        return false;
    }

  private:
    kestrin::Session session_;
    std::unique_ptr<kestrin::ArchiveKeeper> keeper_;
    bool refused_ = false;
};

// What follows the records of a load: the type summary and the position export.
int FinishOutput(const DecodeOptions& options, const kestrin::Session& session, Output& out) {
    if (options.summary) {
        const std::string summary = kestrin::TypeSummaryText(session.store());
        for (std::string_view line : kestrin::SplitLines(summary)) {
            out.Line(kestrin::Cp1252ToUtf8(line));
        }
    }
    out.Flush();
    if (options.positions_path) {
        const std::string text = kestrin::PositionExportText(session.reports());
        if (auto error = kestrin::WriteWholeFile(*options.positions_path, text)) {
            PrintError(error->path + " could not be written: " + error->reason);
            return kExitFailure;
        }
    }
    return 0;
}

// A text log with mixed line ends is parsed as any other; its reader is told on standard error.
class LineEndWarner final : public kestrin::LoadListener {
  public:
    void LineEndsMixed(const kestrin::LoadInput& input,
                       const kestrin::MixedLineEnds& mixed) override {
        PrintError(kestrin::MixedLineEndsText(input.path, mixed));
    }
};

int DecodeFiles(const DecodeOptions& options, kestrin::AircraftRegister aircraft) {
    LineEndWarner listener;
    DecodingRun run(options, std::move(aircraft));
    if (run.Refused()) return kExitFailure;
    kestrin::Session& session = run.session();

    std::vector<kestrin::LoadInput> inputs;
    for (const std::string& path : options.files) {
        kestrin::InputFormat format = kestrin::FormatOfPath(path);
        if (options.format == InputChoice::Kiss) format = kestrin::InputFormat::Kiss;
        if (options.format == InputChoice::Text) format = kestrin::InputFormat::TextLog;
        inputs.push_back({path, format});
    }
    int status = 0;
    if (const auto error = kestrin::LoadFiles(session, inputs, listener).error) {
        // A file that fails ends the load; what was decoded before it is still given.
        PrintError(error->Message());
        status = kExitFailure;
    }
    if (!run.ArchiveTookEverything()) status = kExitFailure;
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
    if (FinishOutput(options, session, out) != 0) status = kExitFailure;
    return status;
}

// Prints each record (or report row) as its beacon arrives, one write and flush each, so a
// reader at the other end of a pipe sees it at once.
class StreamPrinter final : public kestrin::LoadListener {
  public:
    StreamPrinter(const DecodeOptions& options, const kestrin::Session& session, Output& out)
        : options_(options), session_(session), out_(out) {}

    void ReportRowInserted(std::size_t position) override {
        if (options_.quiet || !options_.adsb) return;
        out_.Line(kestrin::Cp1252ToUtf8(session_.reports()[position]));
        out_.Flush();
    }
    bool BeaconDone(const kestrin::DecodedBeacon& beacon) override {
        ++number_;
        if (options_.quiet || options_.adsb || beacon.record == nullptr) return true;
        if (options_.csv) {
            kestrin::AppendRecordCsvLine(out_.Buffer(), number_, *beacon.record);
        } else {
            kestrin::AppendRecordJsonLine(out_.Buffer(), number_, *beacon.record);
        }
        out_.EndLine();
        out_.Flush();
        return true;
    }

  private:
    const DecodeOptions& options_;
    const kestrin::Session& session_;
    Output& out_;
    int number_ = 0;
};

// The archive's name for beacons that came through the standard input.
constexpr const char* kStandardInputSource = "stdin";

// `-`: a KISS stream on the standard input, decoded as it comes (a pipe from a TNC never
// ends, so nothing waits for the end); the archive gets each read's beacons at once.
int DecodeStandardInput(const DecodeOptions& options, kestrin::AircraftRegister aircraft) {
    Output out;
    if (!options.quiet && options.csv) {
        out.Line(kestrin::RecordCsvHeader());
        out.Flush();
    }
    DecodingRun run(options, std::move(aircraft));
    if (run.Refused()) return kExitFailure;
    StreamPrinter printer(options, run.session(), out);
    int status = 0;
    {
        // Each beacon read goes into the archive's journal before it is decoded: a killed run
        // leaves it for whoever opens the archive next.
        std::optional<kestrin::Journal> journal;
        if (run.keeper() != nullptr) journal.emplace(run.keeper()->Path());
        kestrin::KissBeaconSplitter splitter(kestrin::kBeaconLength);
        std::int64_t arrival_ms = 0;
        kestrin::StreamOrigin origin;
        origin.source = kStandardInputSource;
        origin.clock_ms = [&arrival_ms] { return arrival_ms; };
        kestrin::StreamLoad load(run.session(), printer, std::move(origin));
        std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                PrintError(std::string("the standard input could not be read: ") +
                           std::strerror(errno));
                status = kExitFailure;
                break;
            }
            if (got == 0) break;
            arrival_ms = kestrin::SystemClockMs();
            const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(got));
            if (journal) {
                splitter.Feed(bytes, [&](std::span<const std::uint8_t> frame) {
                    journal->Append(arrival_ms, kStandardInputSource, {}, frame);
                });
            }
            load.Feed(bytes);
            load.Flush();
            if (journal) {
                run.keeper()->MarkJournaled(journal->Appended());
                journal->Cut(run.keeper()->ArchivedJournal());
            }
        }
        load.Finish();
    }
    if (!run.ArchiveTookEverything()) status = kExitFailure;
    if (options.quiet) return status;
    if (FinishOutput(options, run.session(), out) != 0) status = kExitFailure;
    return status;
}

std::string TimeText(const std::optional<std::int64_t>& seconds) {
    return seconds ? kestrin::DateTimeText(*seconds) : std::string("none");
}

// The archived beacons of the range, in satellite-time order, as the records or report rows
// of a load would be printed.
int PrintArchive(const DecodeOptions& options, kestrin::Archive& archive,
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

int ReadArchive(const DecodeOptions& options, const kestrin::AircraftRegister& aircraft) {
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

int MakeRegister(const DecodeOptions& options) {
    const kestrin::RegisterImport import =
        kestrin::MakeRegisterFile(*options.register_database, options.files.front());
    if (import.error) {
        PrintError(import.error->Message());
        return kExitFailure;
    }
    std::printf("%zu aircraft written to %s\n", import.aircraft, options.files.front().c_str());
    return 0;
}

int Run(const DecodeOptions& options) {
    if (options.register_database) return MakeRegister(options);
    std::optional<kestrin::AircraftRegister> aircraft = ReadRegister(options);
    if (!aircraft) return kExitFailure;
    if (options.files.empty()) return ReadArchive(options, *aircraft);
    if (kestrin::ReadsStandardInput(options))
        return DecodeStandardInput(options, std::move(*aircraft));
    return DecodeFiles(options, std::move(*aircraft));
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = kestrin::RunOrbitCommand(argc, argv)) return *status;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const kestrin::DecodeStart start = kestrin::ParseDecodeOptions(arguments);
    switch (start.action) {
        case kestrin::DecodeStart::Action::Help:
            std::fputs(kestrin::kDecodeUsage.data(), stdout);
            return 0;
        case kestrin::DecodeStart::Action::Version:
            std::printf("kestrin-decode %s\n", kestrin::kProgramVersion);
            return 0;
        case kestrin::DecodeStart::Action::Refuse:
            PrintError(start.problem);
            std::fputs(kestrin::kDecodeUsage.data(), stderr);
            return kExitUsage;
        case kestrin::DecodeStart::Action::Run:
            break;
    }
    return Run(start.options);
}
