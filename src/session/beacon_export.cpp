/*
 * Writes a range's beacons as CSV. Lines gather in one string until it reaches piece_bytes;
 * hand_over then writes that piece and asks progress whether to go on, and `result` records which
 * of read, write or cancel ended the export.
 */
#include "session/beacon_export.h"

#include <string>

#include "report/record_export.h"

namespace kestrin {

CsvExport ExportBeaconsCsv(Archive& archive, const TimeRange& range, std::size_t piece_bytes,
                           const TextSink& write, const ExportProgress& progress) {
    CsvExport result;
    std::string pending = RecordCsvHeader();
    pending += '\n';
    // Hands the piece over; false when the export is to end here.
    const auto hand_over = [&] {
        result.write_failed = !write(pending);
        pending.clear();
        if (result.write_failed) return false;
        result.cancelled = !progress(result.beacons);
        return !result.cancelled;
    };
    result.read_error = archive.VisitBeacons(range, [&](const ArchivedBeacon& beacon) {
        AppendRecordCsvLine(pending, static_cast<int>(++result.beacons), beacon.record);
        pending += '\n';
        // Short-circuit: a piece is handed over only once it reaches piece_bytes, so it may run
        // past that by one line.
        return pending.size() < piece_bytes || hand_over();
    });
    if (result.read_error || result.write_failed || result.cancelled) return result;
    // Runs even for an empty range, so the header alone is written and progress is told once more.
    hand_over();
    return result;
}

}  // namespace kestrin
