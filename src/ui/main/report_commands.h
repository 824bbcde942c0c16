#pragma once

#include <QString>

#include "model/frame_store.h"

namespace kestrin {

// The two report commands of the "TLM File" menu, which stays disabled; they write beside
// the input file `current_file` and give the status line's text.
// The TLM report: the 52 values of the frame the value fields show (0: none is shown).
QString WriteTlmReport(const FrameStore& store, int shown_frame, const QString& current_file);
// The CSV report: every stored record, with the decimal separator of the user's locale.
QString WriteCsvReport(const FrameStore& store, const QString& current_file);

}  // namespace kestrin
