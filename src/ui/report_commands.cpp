#include "ui/report_commands.h"

#include <QFile>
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

// Paths stay in the file system's encoding on their way through the core; only the report
// texts are Windows-1252.
std::string FileSystemPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The status names the report by its path, followed by plain ASCII words.
QString StatusText(const std::string& status) {
    return QFile::decodeName(QByteArray::fromStdString(status));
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
    window.SetStatusText(
        StatusText(SaveTlmReport(FileSystemPath(current_file), captions, value_texts, units)));
}

void WriteCsvReport(Form1& window, const QString& current_file) {
    const std::string separator = QLocale().decimalPoint().toStdString();
    window.SetStatusText(StatusText(
        SaveCsvReport(FileSystemPath(current_file), window.session(), Utf8ToCp1252(separator))));
}

}  // namespace kestrin
