#include "decode/text_log.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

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

// The quick reading of a plain line (below) relies on these: a label ends with a colon that no
// unit holds, has no tab, and holds no unit of its own.
constexpr bool QuickReadingHolds() {
    for (const BlockLine& line : kBlockLayout) {
        if (line.kind == LineKind::Ignored) continue;
        if (line.label.empty() || line.label.back() != ':') return false;
        if (line.label.find('\t') != std::string_view::npos) return false;
        if (line.unit.find(':') != std::string_view::npos) return false;
        if (!line.unit.empty() && line.label.find(line.unit) != std::string_view::npos)
            return false;
    }
    return true;
}
static_assert(QuickReadingHolds());

constexpr int kMostFields = 7;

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

std::string_view TrimmedBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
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

// A block line's working by the rules, in place: tabs out, the label and the unit out (in the
// line's order), blanks trimmed, a "0x" address marked.
void WorkLine(std::string& text, const BlockLine& layout) {
    std::erase(text, '\t');
    if (layout.unit_place == UnitPlace::BeforeLabel) RemoveAll(text, layout.unit);
    RemoveLabel(text, layout.label);
    if (layout.unit_place == UnitPlace::AfterLabel) RemoveAll(text, layout.unit);
    if (layout.kind == LineKind::Address) MarkHexadecimal(text);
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

// A worked line into the record.
void StoreLine(std::string_view text, const BlockLine& layout, FrameRecord& record) {
    switch (layout.kind) {
        case LineKind::TimestampText:
            record.Timestamp = text;
            break;
        case LineKind::PositionTimeText:
            record.PositionTime = text;
            break;
        case LineKind::Numbers:
        case LineKind::Address:
            StoreFields(text, layout, record);
            break;
        case LineKind::Ignored:
            break;
    }
}

// --- Quick reading. Nearly every line of a log is its label followed by numbers, units,
// commas and blanks, or by a time. Such a line is read where it lies, giving what its working
// would give: with nothing after the label that could hold a colon, the label occurs once, at
// the start; a unit occurs only after it; tabs are absent; and blanks, which the working trims,
// are ignored inside numbers anyway. Any other line is worked by the rules.

bool IsNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The numbers after the label: the unit's occurrences dropped left to right, as RemoveAll
// drops them, and the text split at commas.
bool ReadNumbersQuickly(std::string_view rest, const BlockLine& layout, FrameRecord& record) {
    std::array<double, kMostFields> values{};
    int fields = 0;
    std::array<char, 32> field{};  // the field's characters without blanks
    std::size_t field_length = 0;
    const auto end_field = [&] {
        if (fields < layout.field_count) {
            values[static_cast<std::size_t>(fields)] =
                LeadingNumber(std::string_view(field.data(), field_length));
        }
        ++fields;
        field_length = 0;
    };
    const std::string_view unit = layout.unit;
    for (std::size_t i = 0; i < rest.size();) {
        const char c = rest[i];
        if (!unit.empty() && c == unit[0] && rest.substr(i, unit.size()) == unit) {
            i += unit.size();
        } else if (IsNumberCharacter(c)) {
            if (field_length == field.size()) return false;
            field[field_length++] = c;
            ++i;
        } else if (c == ',') {
            end_field();
            ++i;
        } else if (c == ' ') {
            ++i;
        } else {
            return false;
        }
    }
    end_field();
    const int stored = std::min(fields, layout.field_count);
    for (int k = 0; k < stored; ++k) {
        record.Values[static_cast<std::size_t>(layout.first_value + k)] =
            values[static_cast<std::size_t>(k)];
    }
    return true;
}

// "0x" and hexadecimal digits, read as the marked "&H" text reads.
bool ReadHexAddressQuickly(std::string_view rest, const BlockLine& layout, FrameRecord& record) {
    const std::string_view digits = TrimmedBlanks(rest);
    if (digits.size() < 3 || digits.substr(0, 2) != "0x") return false;
    double address = 0;
    for (const char c : digits.substr(2)) {
        if (!IsHexDigit(c)) return false;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        address = address * 16 + digit;
    }
    record.Values[static_cast<std::size_t>(layout.first_value)] = address;
    return true;
}

// A time: the rest without its blanks, when neither a tab nor the label again is in it.
bool ReadTimeQuickly(std::string_view rest, const BlockLine& layout, std::string& time) {
    if (Contains(rest, "\t") || Contains(rest, layout.label)) return false;
    time = TrimmedBlanks(rest);
    return true;
}

// Reads a fresh line into the record if it is plain; false leaves the record as it was.
bool ReadLineQuickly(std::string_view line, const BlockLine& layout, FrameRecord& record) {
    if (line.substr(0, layout.label.size()) != layout.label) return false;
    const std::string_view rest = line.substr(layout.label.size());
    switch (layout.kind) {
        case LineKind::TimestampText:
            return ReadTimeQuickly(rest, layout, record.Timestamp);
        case LineKind::PositionTimeText:
            return ReadTimeQuickly(rest, layout, record.PositionTime);
        case LineKind::Address:
            return ReadHexAddressQuickly(rest, layout, record) ||
                   ReadNumbersQuickly(rest, layout, record);
        case LineKind::Numbers:
            return ReadNumbersQuickly(rest, layout, record);
        case LineKind::Ignored:
            break;
    }
    return false;
}

class TextLogParser {
  public:
    TextLogParser(std::string_view contents, FrameStore& store, LoadProgress& progress,
                  bool reads_quickly)
        : lines_(contents), store_(store), progress_(progress), reads_quickly_(reads_quickly) {}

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
        const std::optional<std::string_view> line = lines_.Next();
        if (!line) return false;
        line_ = *line;
        line_is_work_ = false;
        unworked_ = nullptr;
        return true;
    }

    // Each type announced anywhere in the line is counted once.
    void CountBeaconTypes() {
        if (!Contains(line_, kBeaconTypePrefix)) return;
        for (const BeaconTypeEntry& type : kBeaconTypes) {
            for (std::size_t at = line_.find(kBeaconTypePrefix); at != std::string_view::npos;
                 at = line_.find(kBeaconTypePrefix, at + 1)) {
                if (line_.substr(at + kBeaconTypePrefix.size(), type.name.size()) == type.name) {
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
            const BlockLine& layout = kBlockLayout[static_cast<std::size_t>(n)];
            if (ReadLine()) {
                WorkFreshLine(layout, record);
            } else {
                WorkLastLineAgain(layout, record);
            }
        }
        if (!progress_.FrameDone({number, record, {}})) stopped_ = true;
    }

    // A plain line is read where it lies and worked only should the file end right after it
    // (nor is a line worked whose record the full store could not give); any other is worked
    // by the rules, in a copy, and stored from there.
    void WorkFreshLine(const BlockLine& layout, FrameRecord* record) {
        if (layout.kind == LineKind::Ignored) return;
        unworked_ = &layout;
        if (record == nullptr) return;
        if (reads_quickly_ && ReadLineQuickly(line_, layout, *record)) return;
        CatchUpWork();
        StoreLine(line_, layout, *record);
    }

    void WorkLastLineAgain(const BlockLine& layout, FrameRecord* record) {
        if (layout.kind == LineKind::Ignored) return;
        CatchUpWork();
        unworked_ = &layout;
        CatchUpWork();
        if (record != nullptr) StoreLine(line_, layout, *record);
    }

    // Gives the current line the working it is owed, so it reads as worked in place.
    void CatchUpWork() {
        if (unworked_ == nullptr) return;
        if (!line_is_work_) work_.assign(line_);
        WorkLine(work_, *unworked_);
        line_ = work_;
        line_is_work_ = true;
        unworked_ = nullptr;
    }

    LineWalker lines_;
    // The current line: a view of the contents, or of work_ once it has been worked.
    std::string_view line_;
    std::string work_;
    bool line_is_work_ = false;
    // The block line whose working the current line has not had yet, if any.
    const BlockLine* unworked_ = nullptr;
    FrameStore& store_;
    LoadProgress& progress_;
    const bool reads_quickly_;
    bool stopped_ = false;
};

}  // namespace

void DecodeTextLog(std::string_view contents, FrameStore& store, LoadProgress& progress) {
    TextLogParser(contents, store, progress, true).Run();
}

void DecodeTextLogStepByStep(std::string_view contents, FrameStore& store, LoadProgress& progress) {
    TextLogParser(contents, store, progress, false).Run();
}

std::optional<MixedLineEnds> FindMixedLineEnds(std::string_view contents) {
    // Most logs have one kind of line end: one pass finds a lone LF or none.
    bool crlf = false;
    bool lone_lf = false;
    for (std::size_t at = contents.find('\n'); at != std::string_view::npos;
         at = contents.find('\n', at + 1)) {
        (at > 0 && contents[at - 1] == '\r' ? crlf : lone_lf) = true;
        if (crlf && lone_lf) break;
    }
    if (!crlf || !lone_lf) return std::nullopt;

    // Walk the lines as the parse does: a header takes the next kBlockLineCount lines.
    MixedLineEnds mixed;
    std::size_t editor_line = 1;  // of the current line's start
    LineWalker lines(contents);
    const auto lone_lfs = [](std::string_view line) {
        return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n'));
    };
    const auto note_line = [&](std::string_view line) {
        const std::size_t inside = lone_lfs(line);
        if (inside > 0 && mixed.line == 0) mixed.line = editor_line;
        editor_line += inside + 1;
        return inside > 0;
    };
    while (const std::optional<std::string_view> line = lines.Next()) {
        bool hit = note_line(*line);
        if (!Contains(*line, kHeaderText)) continue;
        int swallowed = 0;
        for (int n = 1; n <= kBlockLineCount; ++n) {
            const std::optional<std::string_view> block_line = lines.Next();
            if (!block_line) break;
            hit = note_line(*block_line) || hit;
            if (Contains(*block_line, kHeaderText)) ++swallowed;
        }
        if (hit) mixed.records += 1 + swallowed;
    }
    return mixed;
}

std::string MixedLineEndsText(std::string_view file, const MixedLineEnds& mixed) {
    std::string text(file);
    text += ", line " + std::to_string(mixed.line) +
            ": a line ends in LF alone among CR LF lines; " + std::to_string(mixed.records) +
            (mixed.records == 1 ? " record may be wrong" : " records may be wrong");
    return text;
}

std::optional<FileError> LoadTextLog(const std::string& path, FrameStore& store,
                                     LoadProgress& progress, std::optional<MixedLineEnds>* mixed) {
    FileBytes contents;
    if (std::optional<FileError> error = ReadWholeFile(path, contents)) return error;
    if (mixed != nullptr) *mixed = FindMixedLineEnds(contents.View());
    // The dump gets its own copy: the parse reads `contents` while the window, inside the
    // progress notifications, may read the dump text.
    if (store.KeepsDumpText()) store.SetDumpText(contents.View());
    DecodeTextLog(contents.View(), store, progress);
    return std::nullopt;
}

}  // namespace kestrin
