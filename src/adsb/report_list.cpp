/*
 * Builds report rows from frame records and keeps them in a case-insensitively sorted list, along
 * with texts that summarise the list and the frame store. AdsbReportList appends each row and its
 * report to vectors in insertion order, and places the new index into one block of a list of
 * sorted index blocks. Locate finds the block and the offset there with two binary searches.
 * Insert splits a block that grows too large and recomputes the start positions of every block
 * after it. InsertionIndex maps a sorted position back to insertion order with a binary search
 * over block_starts_. The free functions split rows at " | " and format the count, time span and
 * beacon type texts.
 */
#include "adsb/report_list.h"

#include <algorithm>
#include <stdexcept>

#include "model/catalogue.h"
#include "model/ascii.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// Indices per block before it is split in two; small enough that moving a block's tail is
// cheap, large enough that the block starts stay few.
constexpr std::size_t kMaxBlockSize = 512;

constexpr std::size_t kTimeSpanWidth = 20;

std::string_view FirstCharacters(std::string_view text, std::size_t count) {
    // A count longer than the text returns the whole text.
    return text.substr(0, std::min(count, text.size()));
}

}  // namespace

std::optional<std::string> BuildReportRow(const FrameRecord& record,
                                          const AircraftRegister& aircraft_register) {
    const double address_value = record.Values[kIcaoAddressIndex];
    const std::optional<std::int64_t> address = RoundHalfEven(address_value);
    if (!address) return std::nullopt;
    const RegisterEntry* entry = aircraft_register.LookupAircraft(*address);
    if (entry == nullptr) return std::nullopt;

    constexpr std::string_view kSeparator = " | ";
    std::string row = record.PositionTime;
    row += kSeparator;
    row += FitText(HexValueText(static_cast<double>(*address)), 6);
    row += kSeparator;
    row += FitText(NumberText(record.Values[kLatitudeIndex]), 10);
    row += kSeparator;
    row += FitText(NumberText(record.Values[kLongitudeIndex]), 10);
    row += kSeparator;
    row += FitText(NumberText(record.Values[kAltitudeIndex]), 5);
    row += kSeparator;
    // The registration and type come from the register entry, not from the record.
    row += entry->registration;
    row += ' ';
    row += entry->type;
    return row;
}

AdsbReportList::Place AdsbReportList::Locate(std::string_view row) const {
    // upper_bound with this comparison places a row after every row that compares equal to it,
    // which keeps equal rows in their insertion order.
    const auto row_less = [this](std::string_view text, std::uint32_t index) {
        return CompareIgnoringAsciiCase(text, rows_[index]) < 0;
    };
    // With no blocks the answer is block 0 at offset 0, and Insert creates that block.
    if (blocks_.empty()) return {0, 0, 0};
    // The block to take the row: the first whose last row sorts after it, else the last one.
    const auto after =
        std::upper_bound(blocks_.begin(), blocks_.end(), row,
                         [&](std::string_view text, const std::vector<std::uint32_t>& candidate) {
                             return row_less(text, candidate.back());
                         });
    const std::size_t block = after == blocks_.end()
                                  ? blocks_.size() - 1
                                  : static_cast<std::size_t>(after - blocks_.begin());
    const std::vector<std::uint32_t>& indices = blocks_[block];
    const auto place = std::upper_bound(indices.begin(), indices.end(), row, row_less);
    const auto offset = static_cast<std::size_t>(place - indices.begin());
    return {block, offset, block_starts_[block] + offset};
}

std::size_t AdsbReportList::InsertPosition(std::string_view row) const {
    return Locate(row).sorted_index;
}

std::size_t AdsbReportList::Insert(std::string row) {
    AircraftReport report = ReportFromRow(row);
    return Insert(std::move(row), std::move(report));
}

std::optional<std::size_t> AdsbReportList::InsertRecord(const FrameRecord& record,
                                                        const AircraftRegister& aircraft_register) {
    std::optional<std::string> row = BuildReportRow(record, aircraft_register);
    // Both the row and the report are built; if either is missing, nothing is inserted.
    std::optional<AircraftReport> report = BuildAircraftReport(record, aircraft_register);
    if (!row || !report) return std::nullopt;
    return Insert(std::move(*row), std::move(*report));
}

std::size_t AdsbReportList::Insert(std::string row, AircraftReport report) {
    // The new row's insertion index is the current length of rows_, taken before the push below.
    const auto new_index = static_cast<std::uint32_t>(rows_.size());
    const Place at = Locate(row);
    if (blocks_.empty()) {
        blocks_.emplace_back();
        block_starts_.push_back(0);
    }
    const std::size_t block = at.block;
    std::vector<std::uint32_t>& indices = blocks_[block];
    const auto place = indices.begin() + static_cast<std::ptrdiff_t>(at.offset);
    const std::size_t sorted_index = at.sorted_index;
    rows_.push_back(std::move(row));
    reports_.push_back(std::move(report));
    indices.insert(place, new_index);

    // A block of 513 indices keeps 256 and moves 257 into a new block after it. The new block's
    // start is written as a placeholder 0 and set by the loop below.
    if (indices.size() > kMaxBlockSize) {
        const auto middle = indices.begin() + static_cast<std::ptrdiff_t>(indices.size() / 2);
        std::vector<std::uint32_t> upper(middle, indices.end());
        indices.erase(middle, indices.end());
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block) + 1, std::move(upper));
        block_starts_.insert(block_starts_.begin() + static_cast<std::ptrdiff_t>(block) + 1, 0);
    }
    // Each later block's start is rebuilt from the previous block's start and size, so every block
    // after the insert shifts by one. This costs one pass over the remaining blocks per insert.
    for (std::size_t b = block + 1; b < blocks_.size(); ++b) {
        block_starts_[b] = block_starts_[b - 1] + blocks_[b - 1].size();
    }
    return sorted_index;
}

std::size_t AdsbReportList::InsertionIndex(std::size_t index) const {
    // Positions past the end throw an exception instead of reading outside the vectors.
    if (index >= rows_.size()) {
        throw std::out_of_range("report row " + std::to_string(index) + " does not exist");
    }
    // Blocks are never empty, so their starts strictly increase. Subtracting one picks the last
    // block that starts at or before the index. For example, with starts {0, 256, 513}, index 300
    // gives block 1 at offset 44.
    const auto after = std::upper_bound(block_starts_.begin(), block_starts_.end(), index);
    const auto block = static_cast<std::size_t>(after - block_starts_.begin()) - 1;
    return blocks_[block][index - block_starts_[block]];
}

const std::string& AdsbReportList::operator[](std::size_t index) const {
    return rows_[InsertionIndex(index)];
}

const AircraftReport& AdsbReportList::Report(std::size_t index) const {
    return reports_[InsertionIndex(index)];
}

// The result always holds at least one field: an empty row gives one empty field, and a separator
// at the end gives an empty last field.
std::vector<std::string_view> ReportRowFields(std::string_view row) {
    constexpr std::string_view kSeparator = " | ";
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = row.find(kSeparator, start);
        if (at == std::string_view::npos) {
            fields.push_back(row.substr(start));
            return fields;
        }
        fields.push_back(row.substr(start, at - start));
        start = at + kSeparator.size();
    }
}

std::string ReportCountText(int frame_count, std::size_t row_count) {
    return std::to_string(frame_count) + " | " + std::to_string(row_count);
}

std::string TimeSpanText(const AdsbReportList& reports) {
    std::string text = "time span: ";
    // reports[0] and the last index are sorted positions, so these are the first and last rows in
    // sorted order.
    if (!reports.empty()) text += FirstCharacters(reports[0], kTimeSpanWidth);
    text += " -> ";
    if (!reports.empty()) text += FirstCharacters(reports[reports.size() - 1], kTimeSpanWidth);
    return text;
}

std::string TypeSummaryText(const FrameStore& store) {
    // Type 1 0 and 1 1 on the first line, 4 0..4 2 on the second, 4 3..4 5 on the third.
    std::string text = "Beacon 1 0: " + std::to_string(store.FrameCount()) + " | ";
    for (const BeaconTypeEntry& type : kBeaconTypes) {
        text += "Beacon ";
        text += type.name;
        text += ": ";
        text += store.BeaconTypeCountText(type.type);
        // After T11 and T42 the separator also ends the line. T45 alone gets no separator after
        // its count.
        if (type.type == BeaconType::T11 || type.type == BeaconType::T42) {
            text += " | \r\n";
        } else if (type.type != BeaconType::T45) {
            text += " | ";
        }
    }
    return text;
}

}  // namespace kestrin
