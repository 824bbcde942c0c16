#pragma once

// Writes text logs in the form the text log parser reads: beacon blocks (a "Beacon type 1 0:"
// header and 49 labelled lines), announcements of other beacon types and free lines, with a
// choice of line ends. Header-only, for tests, benchmarks and the log generator. Texts are
// Windows-1252: the degree signs are the bytes 0xBA and 0xB0.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalogue.h"
#include "model/dates.h"

namespace kestrin::textlog {

enum class LineEnd { CrLf, Lf, Cr };

// How line 45 writes the ICAO address: "0x4B1805", "4B1805" or "4921349".
enum class AddressForm { Prefixed, BareHex, Decimal };

struct BlockStyle {
    bool tabs = false;  // a tab before every label and one between label and value
    bool units = true;  // the unit text after every number that has one
    AddressForm address = AddressForm::Prefixed;
};

// One beacon as a log block prints it.
struct BeaconBlock {
    std::string header = "Beacon type 1 0:";
    std::string timestamp = "2019-03-14 10:15:00";
    std::string position_time = "2019-03-14 10:14:58";
    std::array<double, kValueCount> values{};
};

inline constexpr int kBlockLineCount = 49;  // lines after the header

// Line end bytes.
inline std::string_view LineEndText(LineEnd end) {
    switch (end) {
        case LineEnd::CrLf:
            return "\r\n";
        case LineEnd::Lf:
            return "\n";
        case LineEnd::Cr:
            return "\r";
    }
    return "\r\n";
}

// The shortest text that reads back as the same double ("4.1", "-110", "1e+16").
inline std::string LogNumber(double number) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

namespace detail {

enum class Kind { Free, Numbers, Address, Timestamp, PositionTime };

struct LineForm {
    Kind kind;
    std::string_view text;  // the label, or the whole line of a free line
    std::string_view unit;
    int first_value;
    int field_count;
};

inline constexpr std::string_view kOrdinalC =
    "\xBA"
    "C";
inline constexpr std::string_view kDegreeC =
    "\xB0"
    "C";

// Lines 1..49 of a block as the printing decoder writes them (index 0 is the header).
inline constexpr std::array<LineForm, kBlockLineCount + 1> kLineForms{{
    {Kind::Free, "", "", 0, 0},
    {Kind::Free, "EPS", "", 0, 0},
    {Kind::Timestamp, "Timestamp:", "", 0, 0},
    {Kind::Numbers, "Boost converter voltage:", "V", 0, 3},
    {Kind::Numbers, "Battery voltage:", "V", 3, 1},
    {Kind::Numbers, "Out current:", "mA", 4, 7},
    {Kind::Numbers, "In current:", "mA", 11, 3},
    {Kind::Numbers, "Sun current:", "mA", 14, 1},
    {Kind::Numbers, "System current:", "mA", 15, 1},
    {Kind::Numbers, "Temperature:", kOrdinalC, 16, 6},
    {Kind::Numbers, "Battery mode:", "", 22, 1},
    {Kind::Free, "", "", 0, 0},
    {Kind::Free, "COM", "", 0, 0},
    {Kind::Numbers, "Board temperature:", kOrdinalC, 23, 1},
    {Kind::Numbers, "PA temperature:", kOrdinalC, 24, 1},
    {Kind::Numbers, "Last RSSI:", "dB", 25, 1},
    {Kind::Numbers, "Last rferr:", "", 26, 1},
    {Kind::Numbers, "Background RSSI:", "dB", 27, 1},
    {Kind::Free, "", "", 0, 0},
    {Kind::Free, "OBC", "", 0, 0},
    {Kind::Numbers, "GSSb1 current:", "mA", 28, 1},
    {Kind::Numbers, "GSSb2 current:", "mA", 29, 1},
    {Kind::Numbers, "Flash current:", "mA", 30, 1},
    {Kind::Numbers, "Temperature A:", kDegreeC, 31, 1},
    {Kind::Numbers, "Temperature B:", kDegreeC, 32, 1},
    {Kind::Free, "", "", 0, 0},
    {Kind::Free, "ADCS", "", 0, 0},
    {Kind::Numbers, "GSSb1 current:", "mA", 33, 1},
    {Kind::Numbers, "GSSb2 current:", "mA", 34, 1},
    {Kind::Numbers, "Flash current:", "mA", 35, 1},
    {Kind::Numbers, "PWM current:", "mA", 36, 1},
    {Kind::Numbers, "GPS current:", "mA", 37, 1},
    {Kind::Numbers, "WDE current:", "mA", 38, 1},
    {Kind::Numbers, "Temperature A:", kDegreeC, 39, 1},
    {Kind::Numbers, "Temperature B:", kDegreeC, 40, 1},
    {Kind::Free, "", "", 0, 0},
    {Kind::Free, "ADSB", "", 0, 0},
    {Kind::Numbers, "5V board current:", "mA", 41, 1},
    {Kind::Numbers, "3.3V board current:", "mA", 42, 1},
    {Kind::Numbers, "3.3V SD current:", "mA", 43, 1},
    {Kind::Numbers, "1.2V current::", "mA", 44, 1},
    {Kind::Numbers, "2.5V current:", "mA", 45, 1},
    {Kind::Numbers, "3.3V FPGA current:", "mA", 46, 1},
    {Kind::Numbers, "3.3V ADC current:", "mA", 47, 1},
    {Kind::Free, "Last ADS-B message", "", 0, 0},
    {Kind::Address, "ICAO 24 bit address:", "", kIcaoAddressIndex, 1},
    {Kind::Numbers, "Latitude:", "", kLatitudeIndex, 1},
    {Kind::Numbers, "Longitude:", "", kLongitudeIndex, 1},
    {Kind::Numbers, "Altitude:", "ft", kAltitudeIndex, 1},
    {Kind::PositionTime, "Time:", "", 0, 0},
}};

inline std::string AddressText(double value, AddressForm form) {
    if (form == AddressForm::Decimal) return LogNumber(value);
    std::array<char, 32> buffer{};
    const auto whole = static_cast<std::uint64_t>(std::llround(std::fabs(value)));
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole, 16);
    std::string digits(buffer.data(), result.ptr);
    for (char& c : digits) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    if (form != AddressForm::Prefixed) return digits;
    std::string prefixed = "0x";
    prefixed += digits;
    return prefixed;
}

}  // namespace detail

// The 50 lines of one block (index = line number, 0 = header), without line ends, so a
// test can change any one of them before joining.
inline std::vector<std::string> BlockLines(const BeaconBlock& block, const BlockStyle& style = {}) {
    std::vector<std::string> lines;
    lines.reserve(kBlockLineCount + 1);
    lines.push_back(block.header);
    for (int n = 1; n <= kBlockLineCount; ++n) {
        const detail::LineForm& form = detail::kLineForms[static_cast<std::size_t>(n)];
        if (form.kind == detail::Kind::Free) {
            lines.emplace_back(form.text);
            continue;
        }
        std::string line = style.tabs ? "\t" : "";
        line += form.text;
        line += style.tabs ? "\t" : " ";
        switch (form.kind) {
            case detail::Kind::Timestamp:
                line += block.timestamp;
                break;
            case detail::Kind::PositionTime:
                line += block.position_time;
                break;
            case detail::Kind::Address:
                line += detail::AddressText(block.values[kIcaoAddressIndex], style.address);
                break;
            default:
                for (int k = 0; k < form.field_count; ++k) {
                    if (k > 0) line += ", ";
                    line += LogNumber(block.values[static_cast<std::size_t>(form.first_value + k)]);
                    if (style.units) line += form.unit;
                }
                break;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// An announcement of another beacon type as the printing decoder writes it ("4 1").
inline std::string BeaconTypeLine(std::string_view type) {
    return "Beacon type " + std::string(type) + ": not decoded";
}

// Collects the lines of a log and joins them, each followed by the chosen line end.
class TextLogBuilder {
  public:
    explicit TextLogBuilder(LineEnd end = LineEnd::CrLf, BlockStyle style = {})
        : end_(LineEndText(end)), style_(style) {}

    TextLogBuilder& Line(std::string_view line) {
        text_ += line;
        text_ += end_;
        return *this;
    }
    TextLogBuilder& Lines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) Line(line);
        return *this;
    }
    TextLogBuilder& Block(const BeaconBlock& block) { return Lines(BlockLines(block, style_)); }
    TextLogBuilder& BeaconType(std::string_view type) { return Line(BeaconTypeLine(type)); }
    // Text without a line end, e.g. a last line that the file does not end.
    TextLogBuilder& Raw(std::string_view text) {
        text_ += text;
        return *this;
    }

    const std::string& Text() const { return text_; }

  private:
    std::string_view end_;
    BlockStyle style_;
    std::string text_;
};

// A reproducible log of `blocks` beacons, as a receiving station's decoder writes it: CR LF,
// Windows-1252, announcements of other beacon types in between, positions spread over the
// world and ICAO addresses varied.
inline std::string SampleTextLog(int blocks, std::uint32_t seed = 1) {
    std::uint32_t state = seed == 0 ? 1 : seed;
    auto next = [&state] {  // xorshift32: the same log on every platform
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // A whole number of steps between low and high, divided once, so the value prints as the
    // short decimal it stands for (4.023, not 4.023000000000001).
    auto pick = [&next](int low, int high, double divisor = 1) {
        const auto span = static_cast<std::uint32_t>(high - low) + 1;
        return (low + static_cast<int>(next() % span)) / divisor;
    };
    static constexpr std::array<std::string_view, 6> kOtherTypes{"1 1", "4 0", "4 1",
                                                                 "4 2", "4 3", "4 4"};
    TextLogBuilder log;
    log.Line("KESTRIN beacon log");
    std::int64_t seconds = 1552558500;  // 2019-03-14 10:15:00
    for (int b = 0; b < blocks; ++b) {
        const std::uint32_t other = next() % 8;
        if (other < kOtherTypes.size()) {
            log.BeaconType(kOtherTypes[other]).Line("Payload: 00 11 22 33").Line("");
        } else if (other == kOtherTypes.size()) {
            log.BeaconType("4 5").Line("");
        }
        BeaconBlock block;
        std::array<char, 64> header{};
        std::snprintf(header.data(), header.size(), "[%d] Beacon type 1 0: 145 bytes", b + 1);
        block.header = header.data();
        seconds += 30 + next() % 60;
        block.timestamp = DateTimeText(seconds);
        block.position_time = DateTimeText(seconds - 2);
        for (int v = 0; v <= 2; ++v) block.values[v] = pick(3900, 4300, 1000);
        block.values[3] = pick(7000, 8400, 1000);
        for (int v = 4; v <= 15; ++v) block.values[v] = pick(0, 900);
        for (int v = 16; v <= 21; ++v) block.values[v] = pick(-200, 450, 10);
        block.values[22] = pick(0, 3);
        block.values[23] = pick(-10, 40);
        block.values[24] = pick(-10, 60);
        block.values[25] = pick(-130, -60);
        block.values[26] = pick(-3000, 3000);
        block.values[27] = pick(-130, -90);
        for (int v = 28; v <= 47; ++v) block.values[v] = pick(0, 400);
        for (int v : {31, 32, 39, 40}) block.values[v] = pick(-20, 50);
        block.values[kIcaoAddressIndex] = static_cast<double>(next() & 0xFFFFFF);
        block.values[kLatitudeIndex] = pick(-850000, 850000, 10000);
        block.values[kLongitudeIndex] = pick(-1800000, 1800000, 10000);
        block.values[kAltitudeIndex] = pick(0, 1800) * 25;
        log.Block(block);
    }
    return log.Text();
}

}  // namespace kestrin::textlog
