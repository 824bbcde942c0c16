#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/catalogue.h"
#include "model/file_io.h"
#include "model/frame_record.h"
#include "model/frame_store.h"
#include "model/load_progress.h"

namespace kestrin {

inline constexpr const char* kTlmExtension = ".tlm";
inline constexpr const char* kCsvExtension = ".csv";
inline constexpr const char* kNoInputFileText = "no input file";
// Follows the report's path when that path is the input file itself.
inline constexpr const char* kInputFileRefusedText = " was not written: it is the input file";
inline constexpr const char* kTlmTitleLine =
    "KESTRIN Telemetry Decoder - telemetry report, by the KESTRIN decoder team";

// The report's path beside the input: the extension of the input's own name replaced by
// `extension` (".tlm", ".csv"), or `extension` appended to a name without one (a name that
// only starts with "." has none). Folders are never changed.
std::string ReportFileName(std::string_view current_file, std::string_view extension);

// The TLM report of the frame shown (none: no frame is shown, the values stay blank): title,
// 54 "=", an empty line, 26 value lines of 126 characters with each value's caption, its text
// as the value field shows it, and its unit, two values a line.
std::string TlmReportText(const FrameRecord* shown);

// A number with two decimals and the given decimal separator ("3.14", "-0.50"): rounded half
// away from zero on its 15 significant digits, as NumberText shows it. A negative number that
// rounds to zero is written "0.00"; NaN and infinities as NumberText.
std::string TwoDecimals(double number, std::string_view decimal_separator);

// The CSV report of the stored records: "Timestamp" and the captions of values 0..51 as
// header, then one line per record; every cell followed by ";", every line by CR LF.
std::string CsvReportText(const FrameStore& store, std::string_view decimal_separator);

// Writes a report's text at `path`; an error when the file could not be created or fully
// written.
std::optional<FileError> WriteReportFile(const std::string& path, std::string_view text);

// The status line after a report: "<path> has been written" or "<path> could not be written".
std::string ReportStatusText(const std::string& path, const std::optional<FileError>& error);

// Both report commands, start to end: "no input file" without an input file, the refusal
// when the report would be the input file itself, otherwise the report written beside it and
// the status text of ReportStatusText.
std::string SaveTlmReport(const std::string& current_file, const FrameRecord* shown);
std::string SaveCsvReport(const std::string& current_file, const FrameStore& store,
                          std::string_view decimal_separator);

}  // namespace kestrin
