#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "model/frame_record.h"
#include "model/frame_store.h"

namespace kestrin {

// The report row of a record: "time | ICAO   | lat        | long       | alt   | desc";
// none when the rounded address has no register entry (0, negative, beyond 24 bits).
std::optional<std::string> BuildReportRow(const FrameRecord& record,
                                          const AircraftRegister& aircraft_register);

// Report rows in ascending order of their text compared without regard to ASCII letter case;
// equal rows keep their insertion order. Rows are only ever added. Beside each row the list
// keeps the row's report as numbers, for the map.
//
// Rows gather over every load of a run, so the sorted order is kept as a list of short blocks
// of row indices: an insert moves at most one block's indices, and a row is found by its
// sorted position with a binary search over the block starts.
class AdsbReportList {
  public:
    // Inserts at the sorted place (after every equal row) and returns the index the row got.
    std::size_t Insert(std::string row, AircraftReport report);
    // The same for a row that comes without its report: the report is read back from the
    // row's texts (ReportFromRow).
    std::size_t Insert(std::string row);
    // The row and report of a record, when its address is a register key; the row's index.
    std::optional<std::size_t> InsertRecord(const FrameRecord& record,
                                            const AircraftRegister& aircraft_register);
    // The index Insert would give the row now (after every equal row).
    std::size_t InsertPosition(std::string_view row) const;
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return size() == 0; }
    // Row at a sorted position 0..size()-1; the reference holds until the next Insert.
    const std::string& operator[](std::size_t index) const;
    // The report beside the row at a sorted position; the reference holds until the next Insert.
    const AircraftReport& Report(std::size_t index) const;
    // Where the row at a sorted position stands in insertion order.
    std::size_t InsertionIndex(std::size_t index) const;
    // Every report in insertion order (the order the map is given them in).
    const std::vector<AircraftReport>& Reports() const { return reports_; }

  private:
    struct Place {
        std::size_t block;
        std::size_t offset;  // within the block
        std::size_t sorted_index;
    };
    Place Locate(std::string_view row) const;

    std::vector<std::string> rows_;                   // in insertion order
    std::vector<AircraftReport> reports_;             // beside rows_
    std::vector<std::vector<std::uint32_t>> blocks_;  // indices into rows_, in sorted order
    std::vector<std::size_t> block_starts_;           // sorted position of each block's first row
};

// The fields of a report row, split at every " | ".
std::vector<std::string_view> ReportRowFields(std::string_view row);

// "57 | 112": FrameCount and the number of report rows.
std::string ReportCountText(int frame_count, std::size_t row_count);

// "time span: " first 20 characters of the first row " -> " those of the last (a shorter
// row whole; both empty without rows).
std::string TimeSpanText(const AdsbReportList& reports);

// The three lines of beacon type counts, joined by CR LF: FrameCount for type 1 0, a counter
// that has not counted as empty text ("4 5" counts from 0).
std::string TypeSummaryText(const FrameStore& store);

}  // namespace kestrin
