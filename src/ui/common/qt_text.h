#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>
#include <string_view>

#include "model/code_page.h"

// The window's texts are Unicode; the core's are Windows-1252, and its paths are in the file
// system's own encoding. These are the only crossings.
namespace kestrin {

inline QString ToQString(std::string_view cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

inline std::string ToCp1252(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

inline std::string ToFileSystemPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

inline QString FromFileSystemPath(std::string_view path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace kestrin
