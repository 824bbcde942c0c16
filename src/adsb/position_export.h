#pragma once

#include <string>

#include "adsb/report_list.h"

namespace kestrin {

inline constexpr const char* kPositionExportName = "adbs.csv";

// The position export: "n;lat;long", then one line per report row in list order, CR LF ends.
std::string PositionExportText(const AdsbReportList& reports);

}  // namespace kestrin
