#pragma once

#include <string_view>
#include <vector>

#include "model/frame_store.h"

namespace kestrin {

// One telemetry value over the stored records, as the value chart draws it: the numbers, and
// for each a label of characters 12..19 of its timestamp (a DateTimeText's time of day; a
// shorter text gives what it has). The labels point into the store's records and hold until
// the store next changes.
struct ValueSeries {
    std::vector<double> values;
    std::vector<std::string_view> labels;
    // Each row's whole timestamp (up to a ";" it holds) and its record's number.
    std::vector<std::string_view> times;
    std::vector<int> records;
};

// Records 1..StoredFrameCount in load order, or sorted: by the text "timestamp;value text"
// compared without regard to ASCII case, so equal timestamps order by their value text and
// only identical texts keep load order. Each value is the number its text (NumberText, 15
// significant digits) reads back as. A timestamp holding ";" is cut at its first ";" for the
// sort's label and value: what follows it, up to a next ";", is read as the value.
ValueSeries SeriesOfValue(const FrameStore& store, int value_index, bool sorted);

}  // namespace kestrin
