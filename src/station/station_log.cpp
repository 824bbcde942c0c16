/*
 * Writes each log line to standard error, prefixed with a syslog priority when running under
 * journald, or otherwise with the current time in whole seconds.
 */
#include "station/station_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/dates.h"

namespace kestrin {

// Decided once, at construction: only whether JOURNAL_STREAM is set matters, not its value.
StationLog::StationLog() : to_journal_(std::getenv("JOURNAL_STREAM") != nullptr) {}

void StationLog::Line(LogLevel level, std::string_view text) const {
    std::string line;
    if (to_journal_) {
        // The enum's values are the syslog numbers themselves, so Info (6) gives "<6>".
        line = "<" + std::to_string(static_cast<int>(level)) + ">";
    } else {
        const auto now = std::chrono::system_clock::now();
        line =
            IsoDateTimeText(
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()) +
            ' ';
    }
    line += text;
    line += '\n';
    // One write per line, so that lines of one process never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kestrin
