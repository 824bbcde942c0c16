#include "model/frame_store.h"

#include <stdexcept>

namespace kestrin {

namespace {

const FrameRecord kEmptyRecord{};

constexpr std::size_t Slot(BeaconType type) {
    return static_cast<std::size_t>(type);
}

}  // namespace

FrameStore::FrameStore() {
    records_.list.emplace_back();
    ResetFrameStore();
}

const FrameRecord& FrameStore::Record(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) >= records_.list.size()) return kEmptyRecord;
    return records_.list[static_cast<std::size_t>(n)];
}

FrameRecord& FrameStore::MutableRecord(int n) {
    if (n < 1 || n > frame_count_ || static_cast<std::size_t>(n) >= records_.list.size()) {
        throw std::out_of_range("frame record " + std::to_string(n) + " was not given");
    }
    return records_.list[static_cast<std::size_t>(n)];
}

FrameRecord* FrameStore::RecordPastStore() {
    if (!decodes_past_store_) return nullptr;
    past_store_.Timestamp.clear();
    past_store_.PositionTime.clear();
    past_store_.Values.fill(0);
    return &past_store_;
}

void FrameStore::ResetFrameStore() {
    // Records above FrameCount are empty already, so only the used ones need clearing. The
    // texts keep their buffers, so the next load writes its times without allocating.
    for (int n = 1; n <= StoredFrameCount(); ++n) {
        FrameRecord& record = records_.list[static_cast<std::size_t>(n)];
        record.Timestamp.clear();
        record.PositionTime.clear();
        record.Values.fill(0);
    }
    frame_count_ = 0;
    counters_.fill(std::nullopt);
    counters_[Slot(BeaconType::T45)] = 0;
}

std::optional<int> FrameStore::NewFrameRecord() {
    ++frame_count_;
    if (frame_count_ > kMaxFrames) return std::nullopt;
    // A record made by an earlier load was emptied by the reset.
    if (static_cast<std::size_t>(frame_count_) == records_.list.size())
        records_.list.emplace_back();
    return frame_count_;
}

void FrameStore::CountBeaconType(BeaconType type) {
    std::optional<int>& counter = counters_[Slot(type)];
    counter = counter.value_or(0) + 1;
}

std::optional<int> FrameStore::BeaconTypeCount(BeaconType type) const {
    return counters_[Slot(type)];
}

std::string FrameStore::BeaconTypeCountText(BeaconType type) const {
    const std::optional<int> count = BeaconTypeCount(type);
    return count ? std::to_string(*count) : std::string();
}

void FrameStore::AppendDumpLine(std::string_view line) {
    line.copy(AppendDumpLineInPlace(line.size()), line.size());
}

char* FrameStore::AppendDumpLineInPlace(std::size_t length) {
    const std::size_t start = dump_text_.size();
    dump_text_.resize(start + length + 2);
    dump_text_[start + length] = '\r';
    dump_text_[start + length + 1] = '\n';
    return dump_text_.data() + start;
}

void FrameStore::SetDumpText(std::string_view text) {
    // Copied into the text's own buffer, so the dump of a later capture load grows into
    // memory that is already there.
    dump_text_.assign(text);
    ++dump_generation_;
}

}  // namespace kestrin
