#pragma once

#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "archive/archive.h"

namespace kestrin {

// The archive's ADS-B reports of a range as the map takes them: the numbers the archive keeps,
// the registration and type from the register. What the archive could not give is told
// through `error` (left alone when everything was read).
std::vector<AircraftReport> ArchivedReports(Archive& archive, const TimeRange& range,
                                            const AircraftRegister& aircraft_register,
                                            std::optional<ArchiveError>& error);

}  // namespace kestrin
