#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/text_log.h"
#include "model/file_io.h"
#include "model/load_progress.h"
#include "session/session.h"

// The one load path: files chosen in the window, named on the command line or dropped, a
// history range, and the live link's byte stream all run through it, so whatever a load does
// per beacon is written once.
namespace kestrin {

enum class InputFormat { Kiss, TextLog };

// ".kss" in any letter case is a KISS capture; any other name a text log.
InputFormat FormatOfPath(std::string_view path);

struct LoadInput {
    std::string path;
    InputFormat format;
};

// What a load tells its caller, in order: per file FileStarting, then per beacon BeaconCounted,
// the report row's two notifications when the beacon gave one, BeaconDone; then FileDone.
// Any notification may let the window process its events; the per-beacon ones answer
// whether the load goes on.
class LoadListener {
  public:
    virtual ~LoadListener() = default;
    virtual void FileStarting(const LoadInput&) {}
    virtual bool BeaconCounted(int /*frame_count*/) { return true; }
    // Around the insertion of a report row at its sorted position, so a view of the rows can
    // be told before and after.
    virtual void ReportRowInserting(std::size_t /*position*/) {}
    virtual void ReportRowInserted(std::size_t /*position*/) {}
    virtual bool BeaconDone(const DecodedBeacon&) { return true; }
    virtual void FileDone(const LoadInput&, const std::optional<FileError>&) {}
    // A KISS frame that is neither a beacon nor a message, of `length` bytes: ignored.
    virtual void OtherFrameIgnored(std::uint64_t /*length*/) {}
    // The archive could not be read (a load from the archive). Failures to write it are the
    // archive keeper's to tell.
    virtual void ArchiveFailed(const ArchiveError&) {}
    // A text log mixes CR LF and lone LF line ends (told before its FileDone): it was parsed
    // as any log is, but some of its records may be wrong.
    virtual void LineEndsMixed(const LoadInput&, const MixedLineEnds&) {}
};

struct LoadOutcome {
    std::optional<FileError> error;     // the file that ended the load
    bool stopped = false;               // a notification answered false
    std::int64_t beacons_in_range = 0;  // LoadArchiveRange: the range's beacons, loaded or not
    // LoadFiles: no input gave a beacon, so the records there were before are back.
    bool kept_records = false;
};

// One load of `inputs` in the order given: the store, FrameCount and the counters are reset
// (report rows and dump text gather over the run), then each input is decoded, its beacons'
// report rows added; the first input that fails ends the load with its error. A load whose
// inputs were all read but gave no beacon brings back the store as it was (records, counters,
// dump text) when it held records: a wrong file does not throw away what is shown.
LoadOutcome LoadFiles(Session& session, std::span<const LoadInput> inputs, LoadListener& listener);

// A load of archived beacons, as "Load into window" asks for: the newest kMaxFrames beacons of
// the range, oldest first, each through the same per-beacon steps as a file's beacon (they
// are not archived again). An archive that cannot be read is told through ArchiveFailed.
LoadOutcome LoadArchiveRange(Session& session, Archive& archive, const TimeRange& range,
                             LoadListener& listener);

// Where a stream's beacons come from, for the archive: its source ("tnc:HOST:PORT"), the
// clock that stamps each arrival, and the servers each reception is queued for.
struct StreamOrigin {
    std::string source;
    WallClock clock_ms = SystemClockMs;
    std::vector<std::string> forward_to;
};

// A load fed from a KISS byte stream (the live link): it starts like a capture load (the
// store is reset) when the first bytes are fed, so a link that never delivers changes nothing,
// and every beacon goes through the same per-beacon steps as a file's.
class StreamLoad {
  public:
    StreamLoad(Session& session, LoadListener& listener, StreamOrigin origin = {});
    ~StreamLoad();
    StreamLoad(const StreamLoad&) = delete;
    StreamLoad& operator=(const StreamLoad&) = delete;

    // False once a notification asked to stop.
    bool Feed(std::span<const std::uint8_t> bytes);
    // The end of the stream: the bytes after the last frame end form a last frame.
    void Finish();
    // Writes the archive's waiting beacons, unless the archive waits for its next try.
    void Flush();
    // The servers the next receptions are queued for, when the sharing settings change.
    void ForwardTo(std::vector<std::string> servers);

  private:
    struct Wiring;
    Session& session_;
    bool started_ = false;
    std::unique_ptr<Wiring> wiring_;
};

}  // namespace kestrin
