#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "archive/archive.h"

namespace kestrin {

// An archived report as the map takes it, named from the register.
AircraftReport ReportOf(const AdsbReport& archived, const AircraftRegister& aircraft_register);

// The archive's ADS-B reports of a range as the map takes them: the numbers the archive keeps,
// the registration and type from the register. What the archive could not give is told
// through `error` (left alone when everything was read).
std::vector<AircraftReport> ArchivedReports(Archive& archive, const TimeRange& range,
                                            const AircraftRegister& aircraft_register,
                                            std::optional<ArchiveError>& error);

// Takes a batch of reports and how far the reading has come through the range's satellite
// times (0..1); false stops the reading.
using ReportBatchTaker = std::function<bool(std::vector<AircraftReport> batch, double done)>;

// The same in batches as they are read, so a long range shows while it is being read: the
// first batch holds `first_batch` reports, each next one twice as many up to `largest_batch`.
// The last batch may be empty; it comes with done = 1 unless the taker stopped the reading.
std::optional<ArchiveError> ReadArchivedReports(Archive& archive, const TimeRange& range,
                                                const AircraftRegister& aircraft_register,
                                                std::size_t first_batch, std::size_t largest_batch,
                                                const ReportBatchTaker& take);

}  // namespace kestrin
