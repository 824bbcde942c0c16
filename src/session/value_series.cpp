#include "session/value_series.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

#include "model/ascii.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

std::string_view RowLabel(std::string_view timestamp) {
    constexpr std::size_t kFirst = 11;
    constexpr std::size_t kLength = 8;
    return timestamp.size() > kFirst ? timestamp.substr(kFirst, kLength) : std::string_view();
}

// The text "timestamp;value text" of a record without building it.
struct SortItem {
    std::string_view timestamp;
    std::string value_text;
    double value;

    char At(std::size_t i) const {
        if (i < timestamp.size()) return timestamp[i];
        if (i == timestamp.size()) return ';';
        return value_text[i - timestamp.size() - 1];
    }
    std::size_t Size() const { return timestamp.size() + 1 + value_text.size(); }
};

bool SortsBefore(const SortItem& a, const SortItem& b) {
    const std::size_t common = std::min(a.Size(), b.Size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto ca = static_cast<unsigned char>(UpperAscii(a.At(i)));
        const auto cb = static_cast<unsigned char>(UpperAscii(b.At(i)));
        if (ca != cb) return ca < cb;
    }
    return a.Size() < b.Size();
}

}  // namespace

ValueSeries SeriesOfValue(const FrameStore& store, int value_index, bool sorted) {
    const int rows = store.StoredFrameCount();
    const auto value_slot = static_cast<std::size_t>(value_index);
    ValueSeries series;
    series.values.reserve(static_cast<std::size_t>(rows));
    series.labels.reserve(static_cast<std::size_t>(rows));
    if (!sorted) {
        for (int n = 1; n <= rows; ++n) {
            const FrameRecord& record = store.Record(n);
            series.values.push_back(FifteenDigitValue(record.Values[value_slot]));
            series.labels.push_back(RowLabel(record.Timestamp));
        }
        return series;
    }

    std::vector<SortItem> items;
    items.reserve(static_cast<std::size_t>(rows));
    for (int n = 1; n <= rows; ++n) {
        const FrameRecord& record = store.Record(n);
        const double value = record.Values[value_slot];
        items.push_back({record.Timestamp, NumberText(value), value});
    }
    std::vector<std::uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&items](std::uint32_t a, std::uint32_t b) {
        return SortsBefore(items[a], items[b]);
    });
    for (const std::uint32_t index : order) {
        const SortItem& item = items[index];
        const std::size_t split = item.timestamp.find(';');
        if (split == std::string_view::npos) {
            series.values.push_back(FifteenDigitValue(item.value));
            series.labels.push_back(RowLabel(item.timestamp));
        } else {
            // What follows the timestamp's own ";" stands where the value text would.
            std::string_view value_text = item.timestamp.substr(split + 1);
            value_text = value_text.substr(0, value_text.find(';'));
            series.values.push_back(LeadingNumber(value_text));
            series.labels.push_back(RowLabel(item.timestamp.substr(0, split)));
        }
    }
    return series;
}

}  // namespace kestrin
