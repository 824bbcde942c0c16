#include "ui/main/report_commands.h"

#include <QLocale>
#include <string>

#include "report/reports.h"
#include "ui/common/qt_text.h"

namespace kestrin {

QString WriteTlmReport(const FrameStore& store, int shown_frame, const QString& current_file) {
    const bool shown = shown_frame >= 1 && shown_frame <= store.StoredFrameCount();
    return FromFileSystemPath(SaveTlmReport(ToFileSystemPath(current_file),
                                            shown ? &store.Record(shown_frame) : nullptr));
}

QString WriteCsvReport(const FrameStore& store, const QString& current_file) {
    const std::string separator = ToCp1252(QLocale().decimalPoint());
    return FromFileSystemPath(SaveCsvReport(ToFileSystemPath(current_file), store, separator));
}

}  // namespace kestrin
