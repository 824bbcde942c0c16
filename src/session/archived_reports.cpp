#include "session/archived_reports.h"

namespace kestrin {

std::vector<AircraftReport> ArchivedReports(Archive& archive, const TimeRange& range,
                                            const AircraftRegister& aircraft_register,
                                            std::optional<ArchiveError>& error) {
    std::vector<AircraftReport> reports;
    const std::optional<ArchiveError> visit_error =
        archive.VisitAdsbReports(range, [&](const AdsbReport& archived) {
            AircraftReport report;
            report.address = static_cast<std::int32_t>(archived.address);
            report.latitude_deg = archived.latitude_deg;
            report.longitude_deg = archived.longitude_deg;
            report.altitude_ft = archived.altitude_ft;
            report.position_time_s = archived.position_time_s;
            report.position_time_text = archived.position_time;
            if (const RegisterEntry* entry = aircraft_register.LookupAircraft(archived.address)) {
                report.registration = entry->Column3;
                report.type = entry->Column4;
            }
            reports.push_back(std::move(report));
            return true;
        });
    if (visit_error) error = visit_error;
    return reports;
}

}  // namespace kestrin
