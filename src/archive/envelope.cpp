/*
 * Keeps the minimum and maximum of each beacon value per time interval, in one table per interval
 * length, and reads them back for a chart. An Accumulator gathers extremes in memory per level and
 * bucket, the bucket being FloorDiv of the satellite time by the level's seconds, and MergeInto
 * upserts them, widening rows already stored. RebuildAll and RebuildAround recompute rows from the
 * beacon table through Gather. Query splits a time range into columns, takes whole intervals from
 * the coarsest table that fits a column and reads the beacons at the cut ends directly.
 */
#include "archive/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "archive/schema.h"

namespace kestrin::envelope {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many intervals a rebuild gathers before it merges them, to bound its memory.
constexpr std::size_t kRebuildBatch = 20000;

// NaN stands for "no value yet" and loses against any number.
double Lower(double a, double b) {
    // Example: Lower(NaN, 3) is 3 and Lower(2, 3) is 2, so a fresh bucket takes its first value as
    // it is, and a NaN value widens nothing.
    return std::fmin(a, b);
}
double Higher(double a, double b) {
    return std::fmax(a, b);
}

std::string UpsertSql(std::int64_t bucket_seconds) {
    // Columns: bucket, beacons, then a min and a max per value in index order, which MergeInto
    // binds as parameters 3 + 2i and 4 + 2i.
    std::string sql = "INSERT INTO " + TableName(bucket_seconds) + "(bucket, beacons";
    std::string values = "?, ?";
    // Merging into an existing row adds the counts: 5 stored and 3 new give 8.
    std::string update = "beacons = beacons + excluded.beacons";
    for (int i = 0; i < kValueCount; ++i) {
        const std::string name = ValueColumnName(i);
        sql += ", min_" + name + ", max_" + name;
        values += ", ?, ?";
        // min() and max() of SQL give NULL when either side is NULL; a missing side loses.
        update += ", min_" + name + " = coalesce(min(min_" + name + ", excluded.min_" + name +
                  "), min_" + name + ", excluded.min_" + name + ")";
        // Example: a stored max of 7 and a NULL new max make max() NULL, so coalesce falls back to
        // 7; with 7 and 9 it yields 9.
        update += ", max_" + name + " = coalesce(max(max_" + name + ", excluded.max_" + name +
                  "), max_" + name + ", excluded.max_" + name + ")";
    }
    return sql + ") VALUES(" + values + ") ON CONFLICT(bucket) DO UPDATE SET " + update;
}

void ReadValues(const sql::Statement& statement, int first_column,
                std::array<double, kValueCount>& values) {
    for (int i = 0; i < kValueCount; ++i) {
        values[static_cast<std::size_t>(i)] = statement.Double(first_column + i);
    }
}

// Adds the beacons of lo..hi to the accumulator; merges into the tables every so often.
std::optional<sql::Error> Gather(sql::Database& database, Accumulator& accumulator,
                                 std::optional<std::int64_t> lo, std::optional<std::int64_t> hi) {
    sql::Statement select;
    std::string sql = "SELECT satellite_time, " + schema::ValueColumns() +
                      " FROM beacon WHERE satellite_time IS NOT NULL";
    // Callers pass both bounds or neither; lo alone decides whether the range is added.
    if (lo) sql += " AND satellite_time BETWEEN ?1 AND ?2";
    if (auto error = select.Prepare(database, sql)) return error;
    if (lo) {
        select.BindInt64(1, *lo);
        select.BindInt64(2, *hi);
    }
    std::array<double, kValueCount> values{};
    std::size_t gathered = 0;
    while (select.Step()) {
        ReadValues(select, 1, values);
        accumulator.Add(select.Int64(0), values);
        // Every 20000 beacons the accumulator is written out and emptied, bounding memory; what
        // remains is left for the caller's MergeInto.
        if (++gathered % kRebuildBatch == 0) {
            if (auto error = accumulator.MergeInto(database)) return error;
        }
    }
    return select.Failure();
}

}  // namespace

std::string TableName(std::int64_t bucket_seconds) {
    // Example: 3600 gives envelope_3600.
    return "envelope_" + std::to_string(bucket_seconds);
}

std::int64_t FloorDiv(std::int64_t number, std::int64_t divisor) {
    const std::int64_t quotient = number / divisor;
    // Rounds toward negative infinity: FloorDiv(-1, 60) has quotient 0 and remainder -1 with
    // differing signs, so it gives -1; FloorDiv(59, 60) stays 0.
    return (number % divisor != 0 && (number < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

Bucket::Bucket() {
    // NaN marks an extreme with no value yet, which the first Add replaces.
    min.fill(kNaN);
    max.fill(kNaN);
}

void Bucket::Add(const std::array<double, kValueCount>& values) {
    ++beacons;
    for (std::size_t i = 0; i < values.size(); ++i) {
        min[i] = Lower(min[i], values[i]);
        max[i] = Higher(max[i], values[i]);
    }
}

// One level per interval length, in the order given; levels_[i] holds buckets of
// bucket_seconds_[i].
Accumulator::Accumulator(std::span<const std::int64_t> bucket_seconds)
    : bucket_seconds_(bucket_seconds.begin(), bucket_seconds.end()),
      levels_(bucket_seconds.size()) {}

void Accumulator::Add(std::int64_t satellite_time_s,
                      const std::array<double, kValueCount>& values) {
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        // Example: with levels of 60 and 3600 seconds, time 3700 falls in bucket 61 of the first
        // and bucket 1 of the second.
        levels_[level][FloorDiv(satellite_time_s, bucket_seconds_[level])].Add(values);
    }
}

bool Accumulator::Empty() const {
    return std::all_of(levels_.begin(), levels_.end(),
                       [](const auto& buckets) { return buckets.empty(); });
}

std::optional<sql::Error> Accumulator::MergeInto(sql::Database& database) {
    // Statements belong to one database, so merging into another drops them and prepares them
    // anew.
    if (prepared_for_ != &database) {
        upserts_.clear();
        upserts_.resize(levels_.size());
        prepared_for_ = &database;
    }
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        if (levels_[level].empty()) continue;
        sql::Statement& upsert = upserts_[level];
        // Each level's upsert is prepared on first use and reused by later merges.
        if (!upsert.IsPrepared()) {
            if (auto error = upsert.Prepare(database, UpsertSql(bucket_seconds_[level]))) {
                return error;
            }
        }
        for (const auto& [bucket, extremes] : levels_[level]) {
            upsert.BindInt64(1, bucket);
            upsert.BindInt64(2, extremes.beacons);
            for (int i = 0; i < kValueCount; ++i) {
                upsert.BindDouble(3 + 2 * i, extremes.min[static_cast<std::size_t>(i)]);
                upsert.BindDouble(4 + 2 * i, extremes.max[static_cast<std::size_t>(i)]);
            }
            if (auto error = upsert.Run()) return error;
        }
        // A level is emptied only after all its rows are written; on an error it keeps its
        // buckets.
        levels_[level].clear();
    }
    return std::nullopt;
}

std::optional<sql::Error> RebuildAll(sql::Database& database) {
    for (const std::int64_t seconds : kBucketSeconds) {
        // Rows are deleted first because the upsert adds to what a row holds; keeping them would
        // count each beacon twice.
        if (auto error = database.Execute("DELETE FROM " + TableName(seconds))) return error;
    }
    Accumulator accumulator;
    if (auto error = Gather(database, accumulator, std::nullopt, std::nullopt)) return error;
    return accumulator.MergeInto(database);
}

std::optional<sql::Error> RebuildAround(sql::Database& database,
                                        const std::vector<std::int64_t>& satellite_times_s) {
    for (const std::int64_t seconds : kBucketSeconds) {
        std::set<std::int64_t> buckets;
        // Several times in one interval give one bucket, so each row is rebuilt once.
        for (const std::int64_t time : satellite_times_s) buckets.insert(FloorDiv(time, seconds));
        sql::Statement remove;
        if (auto error = remove.Prepare(
                database, "DELETE FROM " + TableName(seconds) + " WHERE bucket = ?")) {
            return error;
        }
        const std::array<std::int64_t, 1> level{seconds};
        // An accumulator with only this level, so the gathered beacons touch no other table.
        Accumulator accumulator(level);
        for (const std::int64_t bucket : buckets) {
            remove.BindInt64(1, bucket);
            if (auto error = remove.Run()) return error;
            // Example with 60-second intervals: bucket 2 covers 120 through 179; its row is
            // deleted before it is gathered, so the merge starts from nothing.
            if (auto error = Gather(database, accumulator, bucket * seconds,
                                    bucket * seconds + seconds - 1)) {
                return error;
            }
        }
        if (auto error = accumulator.MergeInto(database)) return error;
    }
    return std::nullopt;
}

std::optional<sql::Error> Query(sql::Database& database, std::int64_t from_s, std::int64_t to_s,
                                std::span<const int> value_indexes, int column_count,
                                Envelope& envelope) {
    // The envelope is reset first, so a reversed range, no columns or no values return it with
    // nothing filled.
    envelope = Envelope{from_s, to_s, column_count, {}, {}};
    if (to_s < from_s || column_count <= 0 || value_indexes.empty()) return std::nullopt;
    envelope.beacons.assign(static_cast<std::size_t>(column_count), 0);
    // No beacon time lies beyond the year 9999 either way; the ends are cut there so the
    // interval arithmetic below cannot overflow.
    constexpr std::int64_t kFarthest = std::int64_t{1} << 40;
    from_s = std::clamp(from_s, -kFarthest, kFarthest);
    to_s = std::clamp(to_s, -kFarthest, kFarthest);
    for (const int index : value_indexes) {
        envelope.values.push_back(
            {index, std::vector<EnvelopeColumn>(static_cast<std::size_t>(column_count),
                                                EnvelopeColumn{kNaN, kNaN})});
    }
    // Example: from 0 to 99 in 10 columns gives 100 / 10 = 10 seconds a column, so time 37 goes to
    // column 3; times outside are clamped to the first or last column.
    const auto span_s = static_cast<double>(to_s - from_s) + 1;
    const double column_s = span_s / column_count;
    const auto column_of = [&](std::int64_t time_s) {
        const double column = std::floor(static_cast<double>(time_s - from_s) / column_s);
        return static_cast<std::size_t>(std::clamp(column, 0.0, column_count - 1.0));
    };
    const auto widen = [&](std::size_t column, std::size_t series, double min, double max) {
        EnvelopeColumn& extremes = envelope.values[series].columns[column];
        extremes.min = Lower(extremes.min, min);
        extremes.max = Higher(extremes.max, max);
    };

    std::string raw_columns;
    std::string bucket_columns;
    for (const int index : value_indexes) {
        const std::string name = ValueColumnName(index);
        raw_columns += ", " + name;
        bucket_columns += ", min_" + name + ", max_" + name;
    }
    const auto read_raw = [&](std::int64_t lo, std::int64_t hi) -> std::optional<sql::Error> {
        if (lo > hi) return std::nullopt;
        sql::Statement select;
        if (auto error = select.Prepare(database, "SELECT satellite_time" + raw_columns +
                                                      " FROM beacon WHERE satellite_time "
                                                      "BETWEEN ?1 AND ?2")) {
            return error;
        }
        select.BindInt64(1, lo);
        select.BindInt64(2, hi);
        while (select.Step()) {
            const std::size_t column = column_of(select.Int64(0));
            ++envelope.beacons[column];
            for (std::size_t series = 0; series < value_indexes.size(); ++series) {
                const double value = select.Double(static_cast<int>(series) + 1);
                widen(column, series, value, value);
            }
        }
        return select.Failure();
    };

    // The coarsest table whose interval fits in a column; a narrower column reads the beacons.
    std::optional<std::int64_t> seconds;
    for (const std::int64_t candidate : kBucketSeconds) {
        // The loop keeps the last length that still fits, which is the coarsest when
        // kBucketSeconds runs from short to long.
        if (static_cast<double>(candidate) <= column_s) seconds = candidate;
    }
    // No table is fine enough for a column, so every beacon in the range is read.
    if (!seconds) return read_raw(from_s, to_s);
    // Example with 60-second intervals: from_s 130 gives FloorDiv(-130, 60) = -3, so first is 3,
    // starting at 180; to_s 598 gives FloorDiv(599, 60) - 1 = 8, ending at 539.
    const std::int64_t first = -FloorDiv(-from_s, *seconds);  // the first interval wholly inside
    const std::int64_t last = FloorDiv(to_s + 1, *seconds) - 1;
    // The range holds no whole interval, so all of it is read from the beacons.
    if (first > last) return read_raw(from_s, to_s);
    // The cut intervals at both ends come from the beacons, so nothing outside the range counts.
    if (auto error = read_raw(from_s, first * *seconds - 1)) return error;
    if (auto error = read_raw((last + 1) * *seconds, to_s)) return error;
    sql::Statement select;
    if (auto error =
            select.Prepare(database, "SELECT bucket, beacons" + bucket_columns + " FROM " +
                                         TableName(*seconds) + " WHERE bucket BETWEEN ?1 AND ?2")) {
        return error;
    }
    select.BindInt64(1, first);
    select.BindInt64(2, last);
    while (select.Step()) {
        // An interval is no wider than a column; it goes to the column that holds its middle.
        const std::size_t column = column_of(select.Int64(0) * *seconds + *seconds / 2);
        // Column 1 holds the interval's beacon count; each series' min and max follow at 2 + 2s
        // and 3 + 2s.
        envelope.beacons[column] += select.Int64(1);
        for (std::size_t series = 0; series < value_indexes.size(); ++series) {
            widen(column, series, select.Double(static_cast<int>(2 * series) + 2),
                  select.Double(static_cast<int>(2 * series) + 3));
        }
    }
    return select.Failure();
}

}  // namespace kestrin::envelope
