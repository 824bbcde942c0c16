// The value chart's series: the sorted order, the values and the labels.
#include "session/value_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrin {
namespace {

constexpr int kValue = 5;

struct Row {
    std::string timestamp;
    double value;
};

FrameStore StoreOf(const std::vector<Row>& rows) {
    FrameStore store;
    for (const Row& row : rows) {
        FrameRecord& record = store.MutableRecord(*store.NewFrameRecord());
        record.Timestamp = row.timestamp;
        record.Values[kValue] = row.value;
    }
    return store;
}

std::vector<std::string> Labels(const ValueSeries& series) {
    return {series.labels.begin(), series.labels.end()};
}

TEST(SeriesOfValue, InLoadOrderLabelsAreTheTimeOfDay) {
    const FrameStore store = StoreOf({{"2016-01-01 10:00:05", 3.5},
                                      {"2016-01-01 09:00:00", -2},
                                      {"short", 1},
                                      {"2016-01-01 11:00:00 and more", 0}});
    const ValueSeries series = SeriesOfValue(store, kValue, false);
    EXPECT_EQ(series.values, (std::vector<double>{3.5, -2, 1, 0}));
    EXPECT_EQ(Labels(series), (std::vector<std::string>{"10:00:05", "09:00:00", "", "11:00:00"}));
}

TEST(SeriesOfValue, SortedByTheTextOfTimestampAndValue) {
    const struct {
        const char* shows;
        std::vector<Row> rows;
        std::vector<double> values;
        std::vector<std::string> labels;
    } cases[] = {
        {"timestamps in text order",
         {{"2016-01-01 10:00:05", 1}, {"2016-01-01 09:00:00", 2}, {"2015-12-31 23:59:59", 3}},
         {3, 2, 1},
         {"23:59:59", "09:00:00", "10:00:05"}},
        // "10" sorts before "9" as text, and so equal times order their values.
        {"equal times by value text",
         {{"2016-01-01 10:00:00", 9}, {"2016-01-01 10:00:00", 10}, {"2016-01-01 10:00:00", -1}},
         {-1, 10, 9},
         {"10:00:00", "10:00:00", "10:00:00"}},
        // Letters compare without case: "a" and "A" tie, so load order decides; "b" after.
        {"letters without case, ties keep load order",
         {{"2016-01-01 b", 1}, {"2016-01-01 a", 2}, {"2016-01-01 A", 2}},
         {2, 2, 1},
         {"a", "A", "b"}},
        // What follows a ";" in a timestamp is read where the value text would be.
        {"a timestamp holding a semicolon",
         {{"2016-01-01 10:00:00;7.5;x", 99}, {"2016-01-01 09:00:00", 4}},
         {4, 7.5},
         {"09:00:00", "10:00:00"}},
    };
    for (const auto& c : cases) {
        const FrameStore store = StoreOf(c.rows);
        const ValueSeries series = SeriesOfValue(store, kValue, true);
        EXPECT_EQ(series.values, c.values) << c.shows;
        EXPECT_EQ(Labels(series), c.labels) << c.shows;
    }
}

TEST(SeriesOfValue, SortedTextsOfEveryKind) {
    // Digits before letters, a code page byte above ASCII, letters without case, and the
    // value as its 15-digit text: "a;51.4566993713379" sorts before "B;2.5".
    const FrameStore store = StoreOf({{"x", 1},
                                      {"X", 1},
                                      {"B", 2.5},
                                      {"a", static_cast<float>(51.4567)},
                                      {"20.09.2016 12:34:56", 7.42},
                                      {"12\xB0", -3}});
    const ValueSeries series = SeriesOfValue(store, kValue, true);
    EXPECT_EQ(series.values, (std::vector<double>{-3, 7.42, 51.4566993713379, 2.5, 1, 1}));
    EXPECT_EQ(series.labels[1], "12:34:56");
}

TEST(SeriesOfValue, ManyEqualTextsKeepTheirLoadOrder) {
    // "... s;1" and "... S;1" are equal texts, and so are "... t;1" and "... T;1": each pair
    // keeps the order it was loaded in, which the labels' letter case shows.
    std::vector<Row> rows;
    std::vector<std::string> s_labels;
    std::vector<std::string> t_labels;
    std::uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1664525U + 1013904223U;
        const char* letters[] = {"s", "S", "t", "T"};
        const std::string letter = letters[seed >> 30];
        rows.push_back({"2016-01-01 " + letter, 1});
        (letter == "s" || letter == "S" ? s_labels : t_labels).push_back(letter);
    }
    std::vector<std::string> expected = s_labels;
    expected.insert(expected.end(), t_labels.begin(), t_labels.end());
    const FrameStore store = StoreOf(rows);
    EXPECT_EQ(Labels(SeriesOfValue(store, kValue, true)), expected);
}

TEST(SeriesOfValue, ValuesAreWhatTheirFifteenDigitTextsSay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const FrameStore store = StoreOf({{"1", 0.1 + 0.2},  // text "0.3"
                                      {"2", 1.0 / 3},    // "0.333333333333333"
                                      {"3", nan},        // "NaN": no digits, 0
                                      {"4", -inf},
                                      {"5", -0.0},
                                      {"6", 123456.789},
                                      {"7", 1e20}});
    const std::vector<double> expected = {0.3, 0.333333333333333, 0, 0, 0, 123456.789, 1e20};
    for (const bool sorted : {false, true}) {
        EXPECT_EQ(SeriesOfValue(store, kValue, sorted).values, expected) << sorted;
    }
}

TEST(SeriesOfValue, EmptyStoreGivesNoRows) {
    const FrameStore store;
    for (const bool sorted : {false, true}) {
        const ValueSeries series = SeriesOfValue(store, kValue, sorted);
        EXPECT_TRUE(series.values.empty());
        EXPECT_TRUE(series.labels.empty());
    }
}

}  // namespace
}  // namespace kestrin
