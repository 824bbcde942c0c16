/*
 * Turns archived ADS-B reports into the map's reports, taking registration and type from the
 * aircraft register by address. ArchivedReports gathers a whole range into one vector.
 * ReadArchivedReports visits the same reports but hands them to a taker in batches that double in
 * size, each with a progress fraction worked out from the satellite time of the last report in it.
 * Both read through Archive::VisitAdsbReports, whose callback answers whether the visit goes on.
 */
#include "session/archived_reports.h"

#include <algorithm>
#include <utility>

namespace kestrin {

AircraftReport ReportOf(const AdsbReport& archived, const AircraftRegister& aircraft_register) {
    AircraftReport report;
    report.address = static_cast<std::int32_t>(archived.address);
    report.latitude_deg = archived.latitude_deg;
    report.longitude_deg = archived.longitude_deg;
    report.altitude_ft = archived.altitude_ft;
    report.position_time_s = archived.position_time_s;
    report.position_time_text = archived.position_time;
    // Only an address the register knows fills these; otherwise registration and type keep their
    // default values.
    if (const RegisterEntry* entry = aircraft_register.LookupAircraft(archived.address)) {
        report.registration = entry->registration;
        report.type = entry->type;
    }
    return report;
}

std::vector<AircraftReport> ArchivedReports(Archive& archive, const TimeRange& range,
                                            const AircraftRegister& aircraft_register,
                                            std::optional<ArchiveError>& error) {
    std::vector<AircraftReport> reports;
    const std::optional<ArchiveError> visit_error =
        archive.VisitAdsbReports(range, [&](const AdsbReport& archived) {
            reports.push_back(ReportOf(archived, aircraft_register));
            return true;
        });
    // Reports visited before a failure are still returned, and a read that succeeds leaves
    // whatever `error` held before.
    if (visit_error) error = visit_error;
    return reports;
}

std::optional<ArchiveError> ReadArchivedReports(Archive& archive, const TimeRange& range,
                                                const AircraftRegister& aircraft_register,
                                                std::size_t first_batch, std::size_t largest_batch,
                                                const ReportBatchTaker& take) {
    // How far through the range a report is, by its beacon's time between the range's ends
    // (the archive's own where the range has none).
    std::optional<std::int64_t> from_s = range.from_s;
    std::optional<std::int64_t> to_s = range.to_s;
    // Bounds is read only when an end is open. An empty archive leaves that end open, and done_at
    // then answers 1.0 for every report.
    if (!from_s || !to_s) {
        auto bounds = archive.Bounds();
        if (!bounds) return bounds.Error();
        if (*bounds) {
            if (!from_s) from_s = (*bounds)->first_s;
            if (!to_s) to_s = (*bounds)->last_s;
        }
    }
    const auto done_at = [&](const std::optional<std::int64_t>& time_s) {
        // Example: from 1000, to 2000, a beacon time of 1250 gives 0.25. A report without a time,
        // or a range whose ends are open or inverted, gives 1.0.
        if (!time_s || !from_s || !to_s || *to_s <= *from_s) return 1.0;
        return std::clamp(
            static_cast<double>(*time_s - *from_s) / static_cast<double>(*to_s - *from_s), 0.0,
            1.0);
    };

    // A first_batch of 0 is taken as 1, so the first report forms a batch on its own.
    std::size_t batch_size = std::max<std::size_t>(first_batch, 1);
    std::vector<AircraftReport> batch;
    bool stopped = false;
    const std::optional<ArchiveError> error =
        archive.VisitAdsbReports(range, [&](const AdsbReport& archived) {
            batch.push_back(ReportOf(archived, aircraft_register));
            if (batch.size() < batch_size) return true;
            // std::exchange hands the full batch over and leaves `batch` empty for the next one.
            stopped = !take(std::exchange(batch, {}), done_at(archived.satellite_time_s));
            // Example: first_batch 100 and largest_batch 1000 give 100, 200, 400, 800, 1000, 1000.
            // A largest_batch below the current size keeps the size as it is.
            batch_size = std::min(2 * batch_size, std::max(largest_batch, batch_size));
            return !stopped;
        });
    if (error) return error;
    // The leftover reports, fewer than batch_size and possibly none, go with 1.0. After a stop the
    // leftover is dropped.
    if (!stopped) take(std::move(batch), 1.0);
    return std::nullopt;
}

}  // namespace kestrin
