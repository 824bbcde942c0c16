#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orbit/passes.h"
#include "orbit/tle.h"

// The passes as the programs print them: kestrin-decode --passes, kestrin-station --passes and
// the station's log and web page all say them alike.
namespace kestrin {

// Elements older than this are named as old wherever passes are shown.
inline constexpr double kOldElementsDays = 14;

// "2026-12-11T12:31:35Z", rounded to the second.
std::string PassTimeIso(double unix_seconds);

// "KESTRIN (99901)", or the catalogue number alone for a set without a title.
std::string ElementsName(const Elements& elements);

// Whole days from the elements' epoch to `at_s`.
double ElementsAgeDays(const Elements& elements, double at_s);

// A sentence naming the elements as old at `at_s`; none while they are 14 days old or less.
std::optional<std::string> OldElementsText(const Elements& elements, double at_s);

// Tenths of a degree, 359.96 being 0.0 rather than 360.0.
double AzimuthTenths(double azimuth_deg);

// One JSON object (no line end) with the keys aos, tca, los, max_elevation, aos_azimuth,
// tca_azimuth and los_azimuth, and always_visible (true) for a pass spanning the range.
std::string PassJson(const Pass& pass);

// The plain table: a heading naming the satellite, the station and the range, a line of
// column names, a line per pass (one spanning the range marked "always above the minimum
// elevation"), and "no passes" when there are none.
std::string PassTable(const std::vector<Pass>& passes, const Elements& elements,
                      const Station& station, double from_s, double to_s);

// "AOS 2026-12-11 12:31:35 UTC, maximum elevation 43.2 deg, LOS ..." for a log line, or
// "always above the minimum elevation from ... to ... UTC, maximum elevation 34.7 deg".
std::string NextPassText(const Pass& pass);

}  // namespace kestrin
