#pragma once

#include <QString>

namespace kestrin {

class Form1;

// The two report commands of the "TLM File" menu, which stays disabled; they write beside
// the input file `current_file` and tell the result in the status line.
// The TLM report: the 52 values as the value rows show them now.
void WriteTlmReport(Form1& window, const QString& current_file);
// The CSV report: every stored record, with the decimal separator of the user's locale.
void WriteCsvReport(Form1& window, const QString& current_file);

}  // namespace kestrin
