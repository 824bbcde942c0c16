#pragma once

#include <array>
#include <string_view>

namespace kestrin {

// The beacon types whose announcements a text log counts; type 1 0, the telemetry beacon, is
// counted by FrameCount.
enum class BeaconType { T11, T40, T41, T42, T43, T44, T45 };
inline constexpr int kBeaconTypeCount = 7;

struct BeaconTypeEntry {
    BeaconType type;
    std::string_view name;  // "1 1", as the log's announcements and the type summary write it
};

// The one list of the counted types, in the order the summary and the log search name them.
inline constexpr std::array<BeaconTypeEntry, kBeaconTypeCount> kBeaconTypes{{
    {BeaconType::T11, "1 1"},
    {BeaconType::T40, "4 0"},
    {BeaconType::T41, "4 1"},
    {BeaconType::T42, "4 2"},
    {BeaconType::T43, "4 3"},
    {BeaconType::T44, "4 4"},
    {BeaconType::T45, "4 5"},
}};

}  // namespace kestrin
