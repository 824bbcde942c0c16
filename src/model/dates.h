#pragma once

#include <array>
#include <cstdint>
#include <string>

// Times as the program writes them.
namespace kestrin {

// "YYYY-MM-DD hh:mm:ss", 19 characters, the time of day in characters 12..19,
// for whole seconds since 1970-01-01 00:00:00 without time zone.
std::string DateTimeText(std::int64_t unix_seconds);

// Writes DateTimeText into a string, reusing its buffer. A capture's times run in order,
// so most share their day with the time written before: the date part is worked out once
// per day and kept. A beacon has two times, and a load has thousands of beacons.
class DateTimeTextWriter {
  public:
    void Assign(std::int64_t unix_seconds, std::string& out);

  private:
    bool has_day_ = false;
    std::int64_t day_ = 0;  // days since 1970-01-01 whose "YYYY-MM-DD" date_ holds
    std::array<char, 10> date_{};
};

}  // namespace kestrin
