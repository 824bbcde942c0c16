/*
 * Formats FrameRecords as JSON lines and CSV lines. The Append functions write into a caller's
 * buffer, and the string-returning ones wrap them. Record texts are converted from Windows-1252 to
 * UTF-8 unless they are already printable ASCII. Numbers go through WriteShortestNumber, and
 * non-finite ones are replaced by a caller-given text, which is empty in CSV. No function adds a
 * line end; the caller does.
 */
#include "report/record_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "model/catalogue.h"
#include "model/code_page.h"
#include "model/json_text.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// True when every byte is printable ASCII, the same in Windows-1252 and UTF-8: such a text (a
// record's times nearly always) needs no conversion.
bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void AppendCsvCell(std::string& out, std::string_view utf8) {
    // A cell is quoted only when it holds a comma, quote, CR or LF.
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        // Each quote is doubled inside the quoted cell: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendCsvText(std::string& out, std::string_view cp1252) {
    if (IsPrintableAscii(cp1252)) {
        AppendCsvCell(out, cp1252);
    } else {
        AppendCsvCell(out, Cp1252ToUtf8(cp1252));
    }
}

void AppendWholeNumber(std::string& out, int number) {
    // 16 characters hold any 32-bit int with its sign (at most 11).
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), result.ptr);
}

// RoundTripNumber at `out`, or `empty` for NaN and infinities; gives the end.
char* WriteRoundTripNumber(double number, std::string_view empty, char* out) {
    if (!std::isfinite(number)) return std::copy(empty.begin(), empty.end(), out);
    return WriteShortestNumber(number, out);
}

// The 52 values with `separator` between them: room for the longest is made once, and each
// is written in place.
void AppendValues(std::string& out, const std::array<double, kValueCount>& values,
                  std::string_view separator, std::string_view empty) {
    const std::size_t start = out.size();
    // Every value gets room for a separator and a full-capacity number; the first value writes no
    // separator, so the room is enough. The final resize trims what was not used.
    out.resize(start + values.size() * (separator.size() + kNumberTextCapacity));
    char* at = out.data() + start;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) at = std::copy(separator.begin(), separator.end(), at);
        at = WriteRoundTripNumber(values[i], empty, at);
    }
    // For 52 values with "," and one-digit numbers, 103 characters are kept.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace

std::string RoundTripNumber(double number) {
    std::array<char, kNumberTextCapacity> buffer{};
    // An empty replacement makes NaN and infinities give "".
    return std::string(buffer.data(), WriteRoundTripNumber(number, {}, buffer.data()));
}

void AppendRecordJsonLine(std::string& out, int frame_number, const FrameRecord& record) {
    JsonWriter json(out, {", ", ": "});
    json.BeginObject().Key("frame").Integer(frame_number);
    json.Key("timestamp").String(record.Timestamp);
    json.Key("position_time").String(record.PositionTime);
    json.Key("values").BeginArray();
    for (const double value : record.Values) json.Number(value);
    json.EndArray().EndObject();
}

std::string RecordJsonLine(int frame_number, const FrameRecord& record) {
    std::string line;
    AppendRecordJsonLine(line, frame_number, record);
    return line;
}

std::string RecordCsvHeader() {
    std::string line = "frame,timestamp,position_time";
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        // A column name is the group caption, a space, the caption and, when there is a unit, "
        // (unit)". The whole name is converted from Windows-1252 before quoting.
        std::string name(GroupCaption(entry.group));
        name += ' ';
        name += entry.caption;
        if (!entry.unit.empty()) {
            name += " (";
            name += entry.unit;
            name += ')';
        }
        line += ',';
        AppendCsvCell(line, Cp1252ToUtf8(name));
    }
    return line;
}

void AppendRecordCsvLine(std::string& out, int frame_number, const FrameRecord& record) {
    AppendWholeNumber(out, frame_number);
    out += ',';
    AppendCsvText(out, record.Timestamp);
    out += ',';
    AppendCsvText(out, record.PositionTime);
    out += ',';
    // Passing an empty text leaves a non-finite value as an empty cell between commas.
    AppendValues(out, record.Values, ",", {});
}

std::string RecordCsvLine(int frame_number, const FrameRecord& record) {
    std::string line;
    AppendRecordCsvLine(line, frame_number, record);
    return line;
}

}  // namespace kestrin
