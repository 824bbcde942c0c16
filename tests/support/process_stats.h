#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

#include "support/process_memory.h"

// Sizes for the load tests and what the process uses, read from the system.
namespace kestrin::testing_support {

// A size given in the environment (for a full-size run by hand), else `fallback`.
inline qint64 SizeFromEnvironment(const char* name, qint64 fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const qint64 size = QByteArray(text).toLongLong();
    return size > 0 ? size : fallback;
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"); 0 when there is none.
inline qint64 StatusKb(const QByteArray& key) {
    return ProcessStatusKb(key.toStdString());
}

}  // namespace kestrin::testing_support
