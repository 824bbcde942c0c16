#pragma once

#include <string_view>

namespace kestrin {

// How much a log line matters; the numbers are syslog's, which journald reads.
enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// Writes one line per event to the standard error. Under journald (which sets JOURNAL_STREAM
// for a service's output) a line begins with its priority, "<6>", and the journal adds the
// time; elsewhere it begins with the UTC time.
class StationLog {
  public:
    StationLog();
    void Line(LogLevel level, std::string_view text) const;

  private:
    bool to_journal_;
};

}  // namespace kestrin
