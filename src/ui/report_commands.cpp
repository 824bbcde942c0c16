#include "ui/report_commands.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <array>
#include <string>

#include "model/text.h"
#include "output/reports.h"
#include "ui/main_window.h"

namespace kestrin {

namespace {

std::string Cp1252(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

}  // namespace

void WriteTlmReport(Form1& window, const QString& current_file) {
    std::array<std::string, kValueCount> captions;
    std::array<std::string, kValueCount> value_texts;
    std::array<std::string, kValueCount> units;
    const ValueRows& rows = window.ui().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        captions[i] = Cp1252(rows[i].Option1->text());
        value_texts[i] = Cp1252(rows[i].Text1->text());
        units[i] = Cp1252(rows[i].Label1->text());
    }
    const std::string status =
        SaveTlmReport(current_file.toStdString(), captions, value_texts, units);
    window.SetStatusText(QString::fromStdString(Cp1252ToUtf8(status)));
}

void WriteCsvReport(Form1& window, const QString& current_file) {
    const std::string separator = QLocale().decimalPoint().toStdString();
    const std::string status =
        SaveCsvReport(current_file.toStdString(), window.session(), Utf8ToCp1252(separator));
    window.SetStatusText(QString::fromStdString(Cp1252ToUtf8(status)));
}

}  // namespace kestrin
