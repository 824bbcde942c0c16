#include "decode/text_log.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/file_io.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

constexpr std::string_view kHeaderText = "Beacon type 1 0:";
constexpr std::string_view kBeaconTypePrefix = "Beacon type ";

// The degree signs as the logs write them (Windows-1252): 0xBA is the masculine ordinal
// indicator some printers use in place of 0xB0.
constexpr std::string_view kOrdinalC =
    "\xBA"
    "C";
constexpr std::string_view kDegreeC =
    "\xB0"
    "C";

enum class LineKind { Ignored, Numbers, Address, TimestampText, PositionTimeText };
enum class UnitPlace { None, AfterLabel, BeforeLabel };

struct BlockLine {
    LineKind kind = LineKind::Ignored;
    std::string_view label;
    std::string_view unit;
    UnitPlace unit_place = UnitPlace::None;
    int first_value = 0;
    int field_count = 0;
};

constexpr int kBlockLineCount = 49;

constexpr BlockLine Numbers(std::string_view label, std::string_view unit, UnitPlace place,
                            int first_value, int field_count = 1) {
    return {LineKind::Numbers, label, unit, place, first_value, field_count};
}

constexpr BlockLine Ignored() {
    return {};
}

// A beacon block: the header, then 49 lines taken by position; the label is not checked.
// Index = line number after the header (index 0, the header, is never worked).
constexpr UnitPlace kAfter = UnitPlace::AfterLabel;
constexpr UnitPlace kBefore = UnitPlace::BeforeLabel;
constexpr UnitPlace kNone = UnitPlace::None;
constexpr std::array<BlockLine, kBlockLineCount + 1> kBlockLayout{{
    Ignored(),  // 0: header
    Ignored(),
    {LineKind::TimestampText, "Timestamp:", {}, kNone, 0, 0},
    Numbers("Boost converter voltage:", "V", kAfter, 0, 3),
    Numbers("Battery voltage:", "V", kAfter, 3),
    Numbers("Out current:", "mA", kAfter, 4, 7),
    Numbers("In current:", "mA", kAfter, 11, 3),
    Numbers("Sun current:", "mA", kAfter, 14),
    Numbers("System current:", "mA", kAfter, 15),
    Numbers("Temperature:", kOrdinalC, kAfter, 16, 6),
    Numbers("Battery mode:", {}, kNone, 22),
    Ignored(),  // 11
    Ignored(),  // 12
    Numbers("Board temperature:", kOrdinalC, kBefore, 23),
    Numbers("PA temperature:", kOrdinalC, kBefore, 24),
    Numbers("Last RSSI:", "dB", kBefore, 25),
    Numbers("Last rferr:", {}, kNone, 26),
    Numbers("Background RSSI:", "dB", kBefore, 27),
    Ignored(),  // 18
    Ignored(),  // 19
    Numbers("GSSb1 current:", "mA", kBefore, 28),
    Numbers("GSSb2 current:", "mA", kBefore, 29),
    Numbers("Flash current:", "mA", kBefore, 30),
    Numbers("Temperature A:", kDegreeC, kAfter, 31),
    Numbers("Temperature B:", kDegreeC, kBefore, 32),
    Ignored(),  // 25
    Ignored(),  // 26
    Numbers("GSSb1 current:", "mA", kBefore, 33),
    Numbers("GSSb2 current:", "mA", kBefore, 34),
    Numbers("Flash current:", "mA", kBefore, 35),
    Numbers("PWM current:", "mA", kBefore, 36),
    Numbers("GPS current:", "mA", kBefore, 37),
    Numbers("WDE current:", "mA", kBefore, 38),
    Numbers("Temperature A:", kDegreeC, kAfter, 39),
    Numbers("Temperature B:", kDegreeC, kBefore, 40),
    Ignored(),  // 35
    Ignored(),  // 36
    Numbers("5V board current:", "mA", kBefore, 41),
    Numbers("3.3V board current:", "mA", kBefore, 42),
    Numbers("3.3V SD current:", "mA", kBefore, 43),
    Numbers("1.2V current::", "mA", kBefore, 44),  // two colons, as the logs print it
    Numbers("2.5V current:", "mA", kBefore, 45),
    Numbers("3.3V FPGA current:", "mA", kBefore, 46),
    Numbers("3.3V ADC current:", "mA", kBefore, 47),
    Ignored(),  // 44
    {LineKind::Address, "ICAO 24 bit address:", {}, kNone, kIcaoAddressIndex, 1},
    Numbers("Latitude:", {}, kNone, kLatitudeIndex),
    Numbers("Longitude:", {}, kNone, kLongitudeIndex),
    Numbers("Altitude:", "ft", kBefore, kAltitudeIndex),
    {LineKind::PositionTimeText, "Time:", {}, kNone, 0, 0},
}};

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Removes every occurrence of `part` in place (left to right, the result is not searched
// again), so the line buffer is reused without allocating.
void RemoveAll(std::string& text, std::string_view part) {
    if (part.empty()) return;  // nothing to remove, and find("") would never move on
    std::size_t found = text.find(part);
    if (found == std::string::npos) return;
    std::size_t write = found;
    std::size_t read = found + part.size();
    for (;;) {
        const std::size_t next = text.find(part, read);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(read),
                  text.begin() + static_cast<std::ptrdiff_t>(end),
                  text.begin() + static_cast<std::ptrdiff_t>(write));
        write += end - read;
        if (next == std::string::npos) break;
        read = next + part.size();
    }
    text.resize(write);
}

// Blanks only: a tab is gone already, and any other character is part of the value.
void TrimBlanks(std::string& text) {
    const std::size_t last = text.find_last_not_of(' ');
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.resize(last + 1);
    text.erase(0, text.find_first_not_of(' '));
}

void RemoveLabel(std::string& text, std::string_view label) {
    RemoveAll(text, label);
    TrimBlanks(text);
}

// "0x4B1805" becomes "&H4B1805", the form LeadingNumber reads as hexadecimal.
void MarkHexadecimal(std::string& text) {
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
        text[at] = '&';
        text[at + 1] = 'H';
    }
}

// Field k of the line goes to value first + k; fields beyond the count are ignored and
// missing ones leave the record's 0.
void StoreFields(std::string_view text, const BlockLine& layout, FrameRecord& record) {
    for (int k = 0; k < layout.field_count; ++k) {
        const std::size_t comma = text.find(',');
        record.Values[static_cast<std::size_t>(layout.first_value + k)] =
            LeadingNumber(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

class TextLogParser {
  public:
    TextLogParser(std::string_view contents, FrameStore& store, LoadProgress& progress)
        : lines_(SplitLines(contents)), store_(store), progress_(progress) {}

    void Run() {
        while (!stopped_ && ReadLine()) {
            CountBeaconTypes();
            if (Contains(line_, kHeaderText)) ReadBeaconBlock();
        }
    }

  private:
    // Past the end of the file no line is read and the current one keeps its (worked)
    // text, so a block cut short takes its remaining values from its last line.
    bool ReadLine() {
        if (next_line_ >= lines_.size()) return false;
        line_.assign(lines_[next_line_++]);
        return true;
    }

    // Each type announced anywhere in the line is counted once.
    void CountBeaconTypes() {
        if (!Contains(line_, kBeaconTypePrefix)) return;
        for (const BeaconTypeEntry& type : kBeaconTypes) {
            for (std::size_t at = line_.find(kBeaconTypePrefix); at != std::string::npos;
                 at = line_.find(kBeaconTypePrefix, at + 1)) {
                if (std::string_view(line_).substr(at + kBeaconTypePrefix.size(), type.name.size()) ==
                    type.name) {
                    store_.CountBeaconType(type.type);
                    break;
                }
            }
        }
    }

    // The block's lines are consumed even when the store is full, to stay in step with the
    // file; they are never searched for types or headers.
    void ReadBeaconBlock() {
        const std::optional<int> number = store_.NewFrameRecord();
        if (!progress_.BeaconCounted(store_.FrameCount())) {
            stopped_ = true;
            return;
        }
        FrameRecord* record = number ? &store_.MutableRecord(*number) : store_.RecordPastStore();
        for (int n = 1; n <= kBlockLineCount; ++n) {
            ReadLine();
            WorkBlockLine(kBlockLayout[static_cast<std::size_t>(n)], record);
        }
        if (!progress_.FrameDone({number, record, {}})) stopped_ = true;
    }

    void WorkBlockLine(const BlockLine& layout, FrameRecord* record) {
        if (layout.kind == LineKind::Ignored) return;
        std::erase(line_, '\t');
        if (layout.unit_place == UnitPlace::BeforeLabel) RemoveAll(line_, layout.unit);
        RemoveLabel(line_, layout.label);
        if (layout.unit_place == UnitPlace::AfterLabel) RemoveAll(line_, layout.unit);
        if (layout.kind == LineKind::Address) MarkHexadecimal(line_);
        if (record == nullptr) return;
        switch (layout.kind) {
            case LineKind::TimestampText:
                record->Timestamp = line_;
                break;
            case LineKind::PositionTimeText:
                record->PositionTime = line_;
                break;
            case LineKind::Numbers:
            case LineKind::Address:
                StoreFields(line_, layout, *record);
                break;
            case LineKind::Ignored:
                break;
        }
    }

    const std::vector<std::string_view> lines_;
    std::size_t next_line_ = 0;
    std::string line_;  // the current line, worked in place
    FrameStore& store_;
    LoadProgress& progress_;
    bool stopped_ = false;
};

}  // namespace

void DecodeTextLog(std::string_view contents, FrameStore& store, LoadProgress& progress) {
    TextLogParser(contents, store, progress).Run();
}

std::optional<FileError> LoadTextLog(const std::string& path, FrameStore& store,
                                     LoadProgress& progress) {
    std::string contents;
    if (std::optional<FileError> error = ReadWholeFile(path, contents)) return error;
    // The dump gets its own copy: the parse reads `contents` while the window, inside the
    // progress notifications, may read the dump text.
    if (store.KeepsDumpText()) store.SetDumpText(contents);
    DecodeTextLog(contents, store, progress);
    return std::nullopt;
}

}  // namespace kestrin
