#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "archive/archive.h"

namespace kestrin {

// Takes the next piece of the text; false when it could not be written.
using TextSink = std::function<bool(std::string_view piece)>;
// Told how many beacons are written so far; false stops the export.
using ExportProgress = std::function<bool(std::int64_t written)>;

struct CsvExport {
    std::int64_t beacons = 0;  // lines written after the header
    bool cancelled = false;    // progress asked to stop
    bool write_failed = false;
    std::optional<ArchiveError> read_error;

    bool Complete() const { return !cancelled && !write_failed && !read_error; }
};

// The range's beacons in satellite-time order as kestrin-decode --csv prints them (header, then
// a line per beacon numbered from 1), handed to `write` in pieces of about `piece_bytes`;
// progress is told after each piece. Only a complete export has handed over all of it.
CsvExport ExportBeaconsCsv(Archive& archive, const TimeRange& range, std::size_t piece_bytes,
                           const TextSink& write, const ExportProgress& progress);

}  // namespace kestrin
