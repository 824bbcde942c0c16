#pragma once

#include <QString>
#include <cstdint>

namespace kestrin {

// "1 beacon", "0 beacons", "2 beacons": a count with the noun in the number it takes.
inline QString CountText(std::int64_t count, const QString& one, const QString& many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

}  // namespace kestrin
