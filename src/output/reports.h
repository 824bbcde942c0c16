#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/catalogue.h"
#include "model/session.h"

namespace kestrin {

// The report's path beside the input: the input's extension replaced by `extension`
// (".tlm", ".csv"), or `extension` appended to a name without one.
std::string ReportFileName(std::string_view current_file, std::string_view extension);

// The TLM report: title, 54 "=", an empty line, 26 value lines of 126 characters.
std::string TlmReportText(const std::array<std::string, kValueCount>& captions,
                          const std::array<std::string, kValueCount>& value_texts,
                          const std::array<std::string, kValueCount>& units);

// A number with two decimals and the given decimal separator ("3.14", "-0.50").
std::string TwoDecimals(double number, std::string_view decimal_separator);

// The CSV report of the stored records: "Timestamp" and the captions of values 0..51 as
// header, then one line per record; every cell followed by ";", every line by CR LF.
std::string CsvReportText(const Session& session, std::string_view decimal_separator);

}  // namespace kestrin
