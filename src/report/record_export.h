#pragma once

#include <string>

#include "model/frame_record.h"

// Frame records as machine-readable lines for the command-line decoder: JSON lines and a CSV
// for spreadsheets. Texts leave as UTF-8; numbers in the shortest form that reads back to
// the same double.
namespace kestrin {

// {"frame": n, "timestamp": "...", "position_time": "...", "values": [52 numbers]};
// NaN and infinities become null.
std::string RecordJsonLine(int frame_number, const FrameRecord& record);
// The same line appended to `out`, for a caller that writes many lines into one buffer.
void AppendRecordJsonLine(std::string& out, int frame_number, const FrameRecord& record);

// frame,timestamp,position_time and one column per value named "GROUP caption (unit)".
std::string RecordCsvHeader();
// One CSV line (RFC 4180 quoting, "." as decimal point); NaN and infinities as empty cells.
std::string RecordCsvLine(int frame_number, const FrameRecord& record);
void AppendRecordCsvLine(std::string& out, int frame_number, const FrameRecord& record);

// The shortest text that reads back to the same double; empty for NaN and infinities.
std::string RoundTripNumber(double number);

}  // namespace kestrin
