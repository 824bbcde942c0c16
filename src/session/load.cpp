/*
 * Sends every load (files, an archive range, a live KISS stream) through one BeaconSteps, which
 * sits between the decoder and the listener. For each decoded beacon BeaconSteps adds a report row
 * when the session collects them and hands the record to the session's archive keeper unless
 * archiving is off. It also latches any false answer from the listener into a stop flag. LoadFiles
 * resets the store and brings back a saved copy when no input gave a beacon. LoadArchiveRange
 * replays the newest beacons of a range. StreamLoad resets the store at its first non-empty bytes
 * and flushes the archive on Finish, on Flush and when destroyed.
 */
#include "session/load.h"

#include <utility>

#include "decode/hex_groups.h"
#include "decode/kiss_reader.h"
#include "decode/text_log.h"
#include "model/ascii.h"

namespace kestrin {

namespace {

// The steps every beacon takes, whatever it came from, between the decoder and the listener:
// its report row when the store kept it, and the archive for every beacon.
class BeaconSteps final : public LoadProgress {
  public:
    BeaconSteps(Session& session, LoadListener& listener)
        : session_(session), listener_(listener) {}

    // Where the next beacons come from; a live link's beacons are stamped with their arrival.
    void SetOrigin(std::string source, WallClock arrival_clock_ms,
                   std::vector<std::string> forward_to) {
        source_ = std::move(source);
        arrival_clock_ms_ = std::move(arrival_clock_ms);
        forward_to_ = std::move(forward_to);
    }
    void SetForwardTo(std::vector<std::string> forward_to) { forward_to_ = std::move(forward_to); }

    bool BeaconCounted(int frame_count) override {
        return Go(listener_.BeaconCounted(frame_count));
    }

    void OtherFrame(std::uint64_t length) override { listener_.OtherFrameIgnored(length); }

    bool FrameDone(const DecodedBeacon& beacon) override {
        // Only beacons the store numbered get a row; the archive below takes any beacon that has a
        // record, numbered or not.
        if (beacon.record_number && session_.CollectsReportRows()) AddReportRow(*beacon.record);
        if (beacon.record != nullptr) Archive(beacon);
        return Go(listener_.BeaconDone(beacon));
    }

    // Writes what the archive holds back.
    void FlushArchive() {
        if (ArchiveKeeper* keeper = session_.archive()) keeper->Flush();
    }

    bool Stopped() const { return stopped_; }
    // Beacons that come out of the archive are not added to it again.
    void SetArchives(bool archives) { archives_ = archives; }

  private:
    // Latches a false answer, so the caller can still see the stop through Stopped after the
    // decoder has returned.
    bool Go(bool go_on) {
        if (!go_on) stopped_ = true;
        return go_on;
    }

    void AddReportRow(const FrameRecord& record) {
        const AircraftRegister& aircraft_register = session_.aircraft_register();
        std::optional<std::string> row = BuildReportRow(record, aircraft_register);
        std::optional<AircraftReport> report = BuildAircraftReport(record, aircraft_register);
        // A record that gives no row or no report adds nothing, and the listener hears neither
        // notification.
        if (!row || !report) return;
        AdsbReportList& reports = session_.reports();
        // The position is taken before the insert, so both notifications name the same index.
        const std::size_t position = reports.InsertPosition(*row);
        listener_.ReportRowInserting(position);
        reports.Insert(std::move(*row), std::move(*report));
        listener_.ReportRowInserted(position);
    }

    void Archive(const DecodedBeacon& beacon) {
        ArchiveKeeper* keeper = session_.archive();
        if (keeper == nullptr || !archives_) return;
        const std::optional<std::int64_t> received_ms =
            arrival_clock_ms_ ? std::optional<std::int64_t>(arrival_clock_ms_()) : std::nullopt;
        keeper->Add(*beacon.record, beacon.frame_bytes, source_, received_ms, forward_to_);
    }

    Session& session_;
    LoadListener& listener_;
    bool stopped_ = false;
    bool archives_ = true;
    std::string source_;
    WallClock arrival_clock_ms_;
    std::vector<std::string> forward_to_;
};

}  // namespace

InputFormat FormatOfPath(std::string_view path) {
    return EndsWithIgnoringAsciiCase(path, ".kss") ? InputFormat::Kiss : InputFormat::TextLog;
}

LoadOutcome LoadFiles(Session& session, std::span<const LoadInput> inputs, LoadListener& listener) {
    FrameStore& store = session.store();
    // Kept aside for a load that gives no beacon; only a store with records has any to keep.
    std::optional<FrameStore> before;
    // The copy is made before the reset. An empty store keeps no copy, so a fruitless load leaves
    // it empty.
    if (store.FrameCount() > 0) before.emplace(store);
    store.ResetFrameStore();
    BeaconSteps steps(session, listener);
    LoadOutcome outcome;
    for (const LoadInput& input : inputs) {
        listener.FileStarting(input);
        // Each file is its own source, with no arrival clock and nothing forwarded.
        steps.SetOrigin(input.path, nullptr, {});
        std::optional<MixedLineEnds> mixed;
        std::optional<FileError> error = input.format == InputFormat::Kiss
                                             ? DecodeKissFile(input.path, store, steps)
                                             : LoadTextLog(input.path, store, steps, &mixed);
        if (mixed) listener.LineEndsMixed(input, *mixed);
        // What was decoded is archived, whatever ends the file.
        steps.FlushArchive();
        // Checked before FileDone, so a stopped file is never told done and the outcome carries no
        // error.
        if (steps.Stopped()) {
            outcome.stopped = true;
            return outcome;
        }
        listener.FileDone(input, error);
        if (error) {
            outcome.error = std::move(error);
            return outcome;  // the inputs after a failing one are not read
        }
    }
    // Reached only when every input was read; an error or a stop has already returned and left the
    // reset store as it is.
    if (before && store.FrameCount() == 0) {
        // The reader's frame buffer outlives loads; the rest is as it was.
        before->FrameBytes() = store.FrameBytes();
        store = std::move(*before);
        outcome.kept_records = true;
    }
    return outcome;
}

LoadOutcome LoadArchiveRange(Session& session, Archive& archive, const TimeRange& range,
                             LoadListener& listener) {
    FrameStore& store = session.store();
    store.ResetFrameStore();
    BeaconSteps steps(session, listener);
    steps.SetArchives(false);
    LoadOutcome outcome;
    // The count covers the whole range while only the newest kMaxFrames are visited, so
    // beacons_in_range can exceed what is loaded.
    const ArchiveResult<std::int64_t> count = archive.CountBeacons(range);
    if (!count) {
        listener.ArchiveFailed(count.Error());
        // The store has already been reset, so a failed count leaves it empty, and the outcome is
        // not marked stopped.
        return outcome;
    }
    outcome.beacons_in_range = *count;
    const std::optional<ArchiveError> error =
        archive.VisitNewestBeacons(range, kMaxFrames, [&](const ArchivedBeacon& beacon) {
            const std::optional<int> number = store.NewFrameRecord();
            // A dump line is written only for a frame of exactly kBeaconLength bytes, with three
            // characters reserved per byte.
            if (store.KeepsDumpText() && beacon.frame.size() == kBeaconLength) {
                WriteHexGroups(beacon.frame, store.AppendDumpLineInPlace(3 * beacon.frame.size()));
            }
            // A false answer here ends the visit before this beacon's record is copied in.
            if (!steps.BeaconCounted(store.FrameCount())) return false;
            // Without a number the beacon still goes through FrameDone with a null record: it is
            // told, but given no row and not archived.
            FrameRecord* record = number ? &store.MutableRecord(*number) : nullptr;
            if (record != nullptr) *record = beacon.record;
            return steps.FrameDone({number, record, beacon.frame});
        });
    if (error) listener.ArchiveFailed(*error);
    outcome.stopped = steps.Stopped();
    return outcome;
}

// steps is declared before decoder so it is built first, because the decoder is built with it.
struct StreamLoad::Wiring {
    Wiring(Session& session, LoadListener& listener)
        : steps(session, listener), decoder(session.store(), steps) {}
    BeaconSteps steps;
    KissStreamDecoder decoder;
};

StreamLoad::StreamLoad(Session& session, LoadListener& listener, StreamOrigin origin)
    : session_(session) {
    // Wiring is only declared in the header, so the decoder's types stay out of it.
    wiring_ = std::make_unique<Wiring>(session, listener);
    wiring_->steps.SetOrigin(std::move(origin.source), std::move(origin.clock_ms),
                             std::move(origin.forward_to));
}

StreamLoad::~StreamLoad() {
    // Beacons decoded since the last Flush or Finish still reach the archive.
    wiring_->steps.FlushArchive();
}

bool StreamLoad::Feed(std::span<const std::uint8_t> bytes) {
    // An empty feed neither resets nor decodes, so a link that delivers no bytes leaves the store
    // as it was.
    if (bytes.empty()) return true;
    if (!started_) {
        started_ = true;
        session_.store().ResetFrameStore();
    }
    return wiring_->decoder.Feed(bytes);
}

void StreamLoad::Finish() {
    // The decoder finishes first, so a last frame's beacon is archived before the flush.
    wiring_->decoder.Finish();
    wiring_->steps.FlushArchive();
}

void StreamLoad::Flush() {
    wiring_->steps.FlushArchive();
}

void StreamLoad::ForwardTo(std::vector<std::string> servers) {
    wiring_->steps.SetForwardTo(std::move(servers));
}

}  // namespace kestrin
