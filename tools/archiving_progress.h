#pragma once

// Hands every beacon a decoder finishes to an ArchiveWriter: the record the store kept or, past
// the store's 15000, the record decoded again from the frame bytes the reader still holds. How
// a load feeds the archive, for the import driver, the tests and the benchmarks.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "archive/archive_writer.h"
#include "decode/beacon.h"
#include "model/load_progress.h"
#include "model/session.h"

namespace kestrin {

class ArchivingProgress final : public LoadProgress {
  public:
    using Report = std::function<void(const ArchiveError&)>;

    // `from_capture`: the beacons come with frame bytes (KISS), not from a text log. `report`
    // hears the writer's failure, once; `next` gets every notification after the writer.
    ArchivingProgress(Session& session, ArchiveWriter& writer, std::string source,
                      bool from_capture, LoadProgress& next, Report report)
        : session_(session),
          writer_(writer),
          source_(std::move(source)),
          from_capture_(from_capture),
          next_(next),
          report_(std::move(report)) {}

    void BeaconCounted(int frame_count) override { next_.BeaconCounted(frame_count); }

    void FrameDone(std::optional<int> record_number) override {
        const std::span<const std::uint8_t> frame(session_.FrameBytes().data(), kBeaconLength);
        const FrameRecord* record = nullptr;
        if (record_number) {
            record = &session_.Record(*record_number);
        } else if (from_capture_) {
            beyond_store_ = FrameRecord();
            DecodeBeacon(frame, &beyond_store_, dates_);
            record = &beyond_store_;
        }
        // A text log's beacon past the store has no record to archive.
        if (record != nullptr) {
            const auto bytes = from_capture_ ? frame : std::span<const std::uint8_t>();
            if (auto error = writer_.Add(*record, bytes, source_)) report_(*error);
        }
        next_.FrameDone(record_number);
    }

  private:
    Session& session_;
    ArchiveWriter& writer_;
    std::string source_;
    bool from_capture_;
    LoadProgress& next_;
    FrameRecord beyond_store_;
    DateTimeTextWriter dates_;
    Report report_;
};

}  // namespace kestrin
