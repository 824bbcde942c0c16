#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/sql.h"
#include "model/catalogue.h"

namespace kestrin {

// The smallest and largest value of the beacons in one pixel column of a history chart; both
// NaN when no beacon there has the value.
struct EnvelopeColumn {
    double min;
    double max;
};

// One value's columns, left to right.
struct ValueEnvelope {
    int value_index = 0;
    std::vector<EnvelopeColumn> columns;
};

// Values over the satellite times from_s..to_s (both included) cut into column_count equal
// columns: column i holds the times from from_s + i * width on, width = (to_s - from_s + 1) /
// column_count. Drawing each column's minimum to maximum keeps every spike visible however many
// beacons share a pixel. Where columns are wider than a stored interval, an interval counts
// whole in the column that holds its middle, so an extreme may show one column early or late.
struct Envelope {
    std::int64_t from_s = 0;
    std::int64_t to_s = 0;
    int column_count = 0;
    std::vector<ValueEnvelope> values;
    // The beacons counted in each column, by the same rule as their values.
    std::vector<std::int64_t> beacons;
};

}  // namespace kestrin

// The per-interval minimum and maximum tables behind Envelope, and their upkeep.
namespace kestrin::envelope {

// Interval lengths of the tables, finest first. A chart whose columns are at least one interval
// wide reads the coarsest such table instead of the beacons: a year of beacons is then a few
// thousand rows. Finer intervals would cost more space than they save time.
inline constexpr std::array<std::int64_t, 3> kBucketSeconds{600, 7200, 86400};

std::string TableName(std::int64_t bucket_seconds);  // "envelope_600"

// Division rounding towards minus infinity, so times before 1970 fall into the right interval.
std::int64_t FloorDiv(std::int64_t number, std::int64_t divisor);

struct Bucket {
    std::int64_t beacons = 0;
    std::array<double, kValueCount> min;
    std::array<double, kValueCount> max;

    Bucket();
    void Add(const std::array<double, kValueCount>& values);
};

// Gathers the intervals that beacons fall into, to be merged into the tables in one go.
class Accumulator {
  public:
    explicit Accumulator(std::span<const std::int64_t> bucket_seconds = kBucketSeconds);

    void Add(std::int64_t satellite_time_s, const std::array<double, kValueCount>& values);
    bool Empty() const;
    // How many intervals of the finest table were gathered.
    std::size_t FinestIntervals() const { return levels_.empty() ? 0 : levels_.front().size(); }
    // Widens the tables' intervals by what was gathered, and starts empty again.
    std::optional<sql::Error> MergeInto(sql::Database& database);

  private:
    std::vector<std::int64_t> bucket_seconds_;
    std::vector<std::map<std::int64_t, Bucket>> levels_;
    // One upsert per level, prepared at the first merge: its 105 columns take long to parse.
    sql::Database* prepared_for_ = nullptr;
    std::vector<sql::Statement> upserts_;
};

// Fills the tables from every beacon, e.g. after an upgrade.
std::optional<sql::Error> RebuildAll(sql::Database& database);

// Works out again every interval that held one of these satellite times, after their beacons
// were removed.
std::optional<sql::Error> RebuildAround(sql::Database& database,
                                        const std::vector<std::int64_t>& satellite_times_s);

// The envelope of the chosen values over from_s..to_s in column_count columns.
std::optional<sql::Error> Query(sql::Database& database, std::int64_t from_s, std::int64_t to_s,
                                std::span<const int> value_indexes, int column_count,
                                Envelope& envelope);

}  // namespace kestrin::envelope
