#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Two-line element sets as the catalogues publish them, with or without a title line.
namespace kestrin {

// One element set, its angles in degrees as written; the model takes them from here.
struct Elements {
    std::string name;  // the title line, blanks trimmed; empty for a two-line set
    std::int64_t catalogue_number = 0;
    int epoch_year = 0;    // four digits: 57..99 are 1957..1999, 00..56 are 2000..2056
    double epoch_day = 0;  // day of the year and its fraction, 1.0 being 1 January 00:00 UTC
    double bstar = 0;      // drag term, per Earth radius
    double inclination_deg = 0;
    double raan_deg = 0;  // right ascension of the ascending node
    double eccentricity = 0;
    double argument_of_perigee_deg = 0;
    double mean_anomaly_deg = 0;
    double mean_motion_rev_per_day = 0;

    // Days since 1949-12-31 00:00 UTC, the model's own count.
    double EpochDays1950() const;
    // The epoch in seconds since 1970-01-01 00:00:00 UTC, with its fraction.
    double EpochUnixSeconds() const;
};

struct TleError {
    int line_number = 0;  // 1-based, in the text read; 0 when no line is to blame
    std::string reason;

    // "line 3: ..." or the reason alone.
    std::string Message() const;
};

struct TleParse {
    std::vector<Elements> sets;     // in the order of the text
    std::optional<TleError> error;  // the first wrong line; `sets` then holds none
};

// The set of two lines alone. `check_checksums` false reads lines whose last column was
// left behind by an edit (as in hand-made test sets); everything else is checked.
struct ElementLines {
    std::optional<Elements> elements;
    std::optional<TleError> error;  // line_number 1 or 2
};
ElementLines ReadElementLines(std::string_view line1, std::string_view line2,
                              bool check_checksums = true);

// Reads every set of a text: each is a line starting "1 " followed by one starting "2 ",
// optionally after a title line; empty lines are skipped. Columns, digits and each line's
// checksum (the last column: the sum of the digits, a minus counting one, modulo 10) are
// checked, and both lines must name the same catalogue number. A text without a set is an
// error as well.
TleParse ParseTle(std::string_view text);

// The set for the satellite `norad_id` (a catalogue number) when given, else the only set;
// the error says which is missing or that several sets leave the choice open.
struct ElementsChoice {
    std::optional<Elements> elements;
    std::string error;
};
ElementsChoice ChooseElements(const std::vector<Elements>& sets,
                              std::optional<std::int64_t> norad_id);

// A file read and chosen from in one step, its errors naming the file.
ElementsChoice ReadElementsFile(const std::string& path, std::optional<std::int64_t> norad_id);

}  // namespace kestrin
