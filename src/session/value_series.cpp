/*
 * Builds the columns the value chart reads for one telemetry value: numbers, time-of-day labels,
 * timestamps cut at any ";", and 1-based record numbers. All four are filled in step, so position
 * k in each describes the same row. SeriesOfValue walks the store's records either in load order
 * or in the order SortByItemText leaves in a vector of 0-based record indices. That sort takes a
 * numeric path when every timestamp has the capture reader's fixed form, and otherwise compares
 * upper-cased "timestamp;value text" keys. The labels and times are views into the store's
 * records.
 */
#include "session/value_series.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "model/ascii.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// Takes the characters at positions 11 through 18, which in "YYYY-MM-DD hh:mm:ss" are "hh:mm:ss".
// A text of 11 characters or fewer gives an empty label, and substr clamps a shorter text to what
// it has, so a 15-character text gives 4 characters.
std::string_view RowLabel(std::string_view timestamp) {
    constexpr std::size_t kFirst = 11;
    constexpr std::size_t kLength = 8;
    return timestamp.size() > kFirst ? timestamp.substr(kFirst, kLength) : std::string_view();
}

// The time of a "YYYY-MM-DD hh:mm:ss" text (the form the capture reader writes) as its 14
// digits in one number: among texts of that form the number orders as the text does.
std::optional<std::uint64_t> PackedDateTime(std::string_view text) {
    constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
    // Every accepted text is exactly 19 characters with its separators in the same places, so the
    // packed numbers compare as the texts do; a text holding ";" or any other byte out of place is
    // refused.
    if (text.size() != kForm.size()) return std::nullopt;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const char c = text[i];
        if (kForm[i] == 'd') {
            if (c < '0' || c > '9') return std::nullopt;
            // Each digit shifts the total one decimal place; 14 digits reach at most
            // 99999999999999, well inside 64 bits.
            packed = packed * 10 + static_cast<std::uint64_t>(c - '0');
        } else if (c != kForm[i]) {
            return std::nullopt;
        }
    }
    return packed;
}

// Orders `order` (record indices) by the items' texts "timestamp;value text" compared without
// regard to ASCII case, keeping load order for equal texts.
void SortByItemText(std::vector<std::uint32_t>& order, const FrameStore& store,
                    std::size_t value_slot) {
    const auto timestamp = [&store](std::uint32_t index) -> const std::string& {
        // The order vector holds 0-based indices while Record counts from 1, hence the +1.
        return store.Record(static_cast<int>(index) + 1).Timestamp;
    };
    const auto value_text = [&store, value_slot](std::uint32_t index) {
        return NumberText(store.Record(static_cast<int>(index) + 1).Values[value_slot]);
    };

    // Most loads are captures, whose timestamps all have the program's own form: they sort
    // as numbers, and only equal times need their value texts.
    std::vector<std::uint64_t> packed(order.size());
    // The packed vector is indexed by record index, not by position in order, which works because
    // the caller starts order as 0..n-1; after the first refusal the partly filled vector is never
    // read.
    bool all_packed = true;
    for (const std::uint32_t index : order) {
        const std::optional<std::uint64_t> time = PackedDateTime(timestamp(index));
        if (!time) {
            all_packed = false;
            break;
        }
        packed[index] = *time;
    }
    if (all_packed) {
        // stable_sort keeps load order among equal times, so the tie pass below starts from load
        // order.
        std::stable_sort(order.begin(), order.end(), [&packed](std::uint32_t a, std::uint32_t b) {
            return packed[a] < packed[b];
        });
        for (auto run = order.begin(); run != order.end();) {
            // A run is the stretch of equal packed times starting at run; only runs of two or more
            // are re-sorted, so value texts are formatted just for ties.
            const auto run_end = std::find_if(run, order.end(), [&](std::uint32_t index) {
                return packed[index] != packed[*run];
            });
            if (run_end - run > 1) {
                std::vector<std::pair<std::string, std::uint32_t>> texts;
                for (auto it = run; it != run_end; ++it) texts.emplace_back(value_text(*it), *it);
                std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
                    return CompareIgnoringAsciiCase(a.first, b.first) < 0;
                });
                // The re-sorted indices are written back over the same run, leaving the rest of
                // order untouched.
                for (std::size_t k = 0; k < texts.size(); ++k)
                    run[static_cast<std::ptrdiff_t>(k)] = texts[k].second;
            }
            run = run_end;
        }
        return;
    }

    // Any other texts: each item's text upper-cased once, then compared byte by byte.
    std::string keys;
    // Entry i marks where record i's key begins in the shared buffer, and entry i+1 marks where it
    // ends; the extra last entry closes the final key. This holds because order is still 0..n-1
    // here, so each key ends where the next begins.
    std::vector<std::size_t> starts(order.size() + 1);
    for (const std::uint32_t index : order) {
        starts[index] = keys.size();
        keys += timestamp(index);
        keys += ';';
        keys += value_text(index);
    }
    starts[order.size()] = keys.size();
    // Upper-casing the whole buffer once spares a case-folding compare on every comparison the
    // sort makes.
    for (char& c : keys) c = UpperAscii(c);
    const auto key = [&](std::uint32_t index) {
        return std::string_view(keys).substr(starts[index], starts[index + 1] - starts[index]);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&key](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

}  // namespace

ValueSeries SeriesOfValue(const FrameStore& store, int value_index, bool sorted) {
    const int rows = store.StoredFrameCount();
    const auto value_slot = static_cast<std::size_t>(value_index);
    ValueSeries series;
    // Reserving for every stored record lets the four vectors grow without reallocating.
    series.values.reserve(static_cast<std::size_t>(rows));
    series.labels.reserve(static_cast<std::size_t>(rows));
    series.times.reserve(static_cast<std::size_t>(rows));
    series.records.reserve(static_cast<std::size_t>(rows));
    if (!sorted) {
        // In load order, the value always comes from the record's stored value, whatever the
        // timestamp holds.
        for (int n = 1; n <= rows; ++n) {
            const FrameRecord& record = store.Record(n);
            series.values.push_back(FifteenDigitValue(record.Values[value_slot]));
            series.labels.push_back(RowLabel(record.Timestamp));
            const std::string_view timestamp = record.Timestamp;
            // Without a ";", find returns npos and substr(0, npos) keeps the whole text.
            series.times.push_back(timestamp.substr(0, timestamp.find(';')));
            series.records.push_back(n);
        }
        return series;
    }

    std::vector<std::uint32_t> order(static_cast<std::size_t>(rows));
    std::iota(order.begin(), order.end(), 0U);
    SortByItemText(order, store, value_slot);
    for (const std::uint32_t index : order) {
        const FrameRecord& record = store.Record(static_cast<int>(index) + 1);
        const std::string_view timestamp = record.Timestamp;
        const std::size_t split = timestamp.find(';');
        series.times.push_back(timestamp.substr(0, split));
        series.records.push_back(static_cast<int>(index) + 1);
        // Without a ";", the row is charted from its stored value and full timestamp, as in load
        // order.
        if (split == std::string_view::npos) {
            series.values.push_back(FifteenDigitValue(record.Values[value_slot]));
            series.labels.push_back(RowLabel(timestamp));
        } else {
            // What follows the timestamp's own ";" stands where the value text would.
            std::string_view value_text = timestamp.substr(split + 1);
            value_text = value_text.substr(0, value_text.find(';'));
            // For a timestamp "T;12.5;x", the sort used the stored value text, but the chart gets
            // what LeadingNumber reads from "12.5", labelled from "T".
            series.values.push_back(LeadingNumber(value_text));
            series.labels.push_back(RowLabel(timestamp.substr(0, split)));
        }
    }
    return series;
}

}  // namespace kestrin
