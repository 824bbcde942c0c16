#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/frame_record.h"

namespace kestrin {

// One beacon as a decoder finished it.
struct DecodedBeacon {
    std::optional<int> record_number;  // none when the store was full
    // The decoded record: the store's, or past the store the one the store decodes past
    // itself into (FrameStore::RecordPastStore); null when there is none.
    const FrameRecord* record;
    std::span<const std::uint8_t> frame_bytes;  // a capture's 145 bytes; empty from a text log
};

// What a decoder tells its caller about every beacon, in this order, once per beacon. Either
// notification may let the window process its events, and either may answer false to stop the
// decoder: it then returns without reading further (nothing is thrown across it).
class LoadProgress {
  public:
    virtual ~LoadProgress() = default;
    // Right after the beacon was counted; frame_count includes it.
    virtual bool BeaconCounted(int frame_count) = 0;
    // When the decoder has finished the beacon.
    virtual bool FrameDone(const DecodedBeacon& beacon) = 0;
    // A KISS frame that is neither a beacon nor a message, of `length` bytes, was ignored.
    virtual void OtherFrame(std::uint64_t /*length*/) {}
};

// A LoadProgress that ignores both notifications and never stops.
class NoLoadProgress final : public LoadProgress {
  public:
    bool BeaconCounted(int) override { return true; }
    bool FrameDone(const DecodedBeacon&) override { return true; }
};

}  // namespace kestrin
