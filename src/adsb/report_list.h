#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "adsb/aircraft_register.h"
#include "model/frame_record.h"
#include "model/session.h"

namespace kestrin {

// The report row of a record: "time | ICAO   | lat        | long       | alt   | desc";
// none when the rounded address has no register entry (0, negative, beyond 24 bits).
std::optional<std::string> BuildReportRow(const FrameRecord& record,
                                          const AircraftRegister& aircraft_register);

// Report rows in ascending order of their text compared without regard to ASCII letter case;
// equal rows keep their insertion order. Rows are only ever added.
class AdsbReportList {
public:
    // Inserts at the sorted place and returns the index the row got.
    std::size_t Insert(std::string row);
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Row at a sorted position 0..size()-1.
    const std::string& operator[](std::size_t index) const;

private:
    std::vector<std::string> rows_;  // in insertion order
    std::vector<std::uint32_t> order_;  // indices into rows_, in sorted order
};

// "57 | 112": FrameCount and the number of report rows.
std::string ReportCountText(int frame_count, std::size_t row_count);

// "time span: " first 20 characters of the first row " -> " those of the last.
std::string TimeSpanText(const AdsbReportList& reports);

// The three lines of beacon type counts, joined by CR LF.
std::string TypeSummaryText(const Session& session);

}  // namespace kestrin
