#pragma once

#include <cstdint>
#include <memory>

#include "model/dates.h"
#include "model/frame_store.h"

// The value the chart benchmarks chart: Battery Voltage.
inline constexpr int kChartedValue = 3;

// A full store for the chart benchmarks: 15000 records whose timestamps are out of order (so
// sorting has work to do) and whose charted value carries decimals, as a day of received
// beacons does.
inline const kestrin::FrameStore& FullStore() {
    static const std::unique_ptr<kestrin::FrameStore> store = [] {
        auto filled = std::make_unique<kestrin::FrameStore>();
        std::uint32_t seed = 2016;
        auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
        for (int i = 0; i < kestrin::kMaxFrames; ++i) {
            kestrin::FrameRecord& record = filled->MutableRecord(*filled->NewFrameRecord());
            record.Timestamp = kestrin::DateTimeText(1474329600 + next() % 864000);
            record.Values[kChartedValue] = 7.0 + static_cast<double>(next() % 1500) / 1000.0;
        }
        return filled;
    }();
    return *store;
}
