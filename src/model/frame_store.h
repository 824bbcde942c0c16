#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/beacon_types.h"
#include "model/frame_record.h"
#include "model/large_block.h"

namespace kestrin {

inline constexpr int kMaxFrames = 15000;
inline constexpr std::size_t kFrameBytesSize = 512;

// What the decoders write: the frame store, the frame count, the beacon type counters, the
// dump text and the KISS reader's frame buffer. The session owns one.
class FrameStore {
  public:
    FrameStore();

    // --- Frame store: records 1..kMaxFrames; every record above FrameCount is empty.
    int FrameCount() const { return frame_count_; }
    // The records a reader may visit: 1..StoredFrameCount().
    int StoredFrameCount() const { return frame_count_ < kMaxFrames ? frame_count_ : kMaxFrames; }
    // Record n; an empty record for any n outside 1..kMaxFrames.
    const FrameRecord& Record(int n) const;
    // Empties every record, FrameCount becomes 0, the counters return to their start.
    void ResetFrameStore();
    // Counts one beacon and gives the number of its (empty) record, or none past kMaxFrames.
    std::optional<int> NewFrameRecord();
    // The record NewFrameRecord gave; the decoders fill it.
    FrameRecord& MutableRecord(int n);
    // Beyond the store's records: a store that decodes past itself (for an archive that keeps
    // every beacon) gives an emptied scratch record to decode a beacon into, else none.
    FrameRecord* RecordPastStore();
    void SetDecodesPastStore(bool decodes) { decodes_past_store_ = decodes; }

    // --- Beacon type counters: "4 5" counts from 0, the others have no value until counted.
    void CountBeaconType(BeaconType type);
    std::optional<int> BeaconTypeCount(BeaconType type) const;
    // The counter as the type summary writes it: empty text while it has no value.
    std::string BeaconTypeCountText(BeaconType type) const;

    // --- Dump text (Windows-1252). Generation changes when the text is replaced, so a view
    // that shows it can tell an append from a replacement. A store that keeps no dump text
    // (the command line prints none) is never given one by the decoders.
    bool KeepsDumpText() const { return keeps_dump_text_; }
    void SetKeepsDumpText(bool keeps) { keeps_dump_text_ = keeps; }
    const std::string& DumpText() const { return dump_text_; }
    void AppendDumpLine(std::string_view line);
    // Adds a line of `length` characters and its line end, and gives where the characters
    // go, for a reader that writes them in place; valid until the dump text next changes.
    char* AppendDumpLineInPlace(std::size_t length);
    void SetDumpText(std::string_view text);
    std::uint64_t DumpGeneration() const { return dump_generation_; }
    // Makes room for `additional` more characters at once, so a large capture does not
    // regrow the text many times while it is read.
    void ReserveDumpText(std::size_t additional) {
        dump_text_.reserve(dump_text_.size() + additional);
    }

    // --- The KISS reader's frame buffer: never cleared, it outlives frames and loads.
    std::array<std::uint8_t, kFrameBytesSize>& FrameBytes() { return frame_bytes_; }
    const std::array<std::uint8_t, kFrameBytesSize>& FrameBytes() const { return frame_bytes_; }

  private:
    // Room for all records is taken at once (a copy takes its own), so a record never moves;
    // but a record is made only when a load first reaches it, so a store that is never filled
    // never touches the memory of the records it did not use.
    struct Records {
        Records() { list.reserve(kMaxFrames + 1); }
        Records(const Records& other) : Records() { list = other.list; }
        Records& operator=(const Records& other) = default;  // keeps the room
        Records(Records&&) noexcept = default;
        Records& operator=(Records&&) noexcept = default;
        ~Records() = default;
        std::vector<FrameRecord, LargeBlockAllocator<FrameRecord>> list;  // index 0 unused
    };
    Records records_;
    FrameRecord past_store_;
    bool decodes_past_store_ = false;
    int frame_count_ = 0;
    std::array<std::optional<int>, kBeaconTypeCount> counters_;
    std::string dump_text_;
    bool keeps_dump_text_ = true;
    std::uint64_t dump_generation_ = 0;
    std::array<std::uint8_t, kFrameBytesSize> frame_bytes_{};
};

}  // namespace kestrin
