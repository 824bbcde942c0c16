// Writes the small archive the browser tests read:
//   web_fixture ARCHIVE NOW_S
// Two days of beacons before NOW_S, one every 20 s, the battery voltage rising and falling with
// a ripple, so a chart column of a few beacons has a band; five ADS-B reports at known places,
// an hour apart, in the last day; and, added last, a beacon whose times are markup, which the
// page must show as text.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "model/catalogue.h"
#include "model/dates.h"

namespace {

struct Place {
    double latitude_deg;
    double longitude_deg;
    double altitude_ft;
    int address;
};

// Spread over the world and over the altitude scale.
constexpr Place kPlaces[] = {
    {52.52, 13.40, 35000, 0x3C6444},  {48.14, 11.58, 3000, 0x3C4A8B},
    {-33.87, 151.21, 0, 0x7C1234},    {40.64, -73.78, 12000, 0xA1B2C3},
    {35.55, 139.78, 25000, 0x8513F0},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE NOW_S\n", argv[0]);
        return 2;
    }
    const std::int64_t now_s = std::strtoll(argv[2], nullptr, 10);
    auto opened = kestrin::Archive::Open(argv[1], kestrin::OpenMode::ReadWrite);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.Error().Message().c_str());
        return 1;
    }
    kestrin::ArchiveWriter writer(**opened, 2000, [now_s] { return now_s * 1000; });
    constexpr std::int64_t kStepS = 20;
    constexpr int kBeacons = 2 * 86400 / kStepS;
    constexpr int kHourSteps = 3600 / kStepS;
    int placed = 0;
    for (int n = 0; n < kBeacons; ++n) {
        const std::int64_t time_s = now_s - (kBeacons - n) * kStepS;
        kestrin::FrameRecord record;
        record.Timestamp = kestrin::DateTimeText(time_s);
        record.PositionTime = kestrin::DateTimeText(time_s - 2);
        for (int i = 0; i < kestrin::kValueCount; ++i) record.Values[i] = i + 0.25;
        record.Values[3] = 3.9 + 0.2 * std::sin(n / 720.0) + 0.02 * (n % 5);
        record.Values[kestrin::kLatitudeIndex] = 0;  // no position
        // A report every hour from an hour into the last day, at the places in turn.
        if (n > kBeacons / 2 && n % kHourSteps == 0 && placed < 5) {
            const Place& place = kPlaces[placed++];
            record.Values[kestrin::kIcaoAddressIndex] = place.address;
            record.Values[kestrin::kLatitudeIndex] = place.latitude_deg;
            record.Values[kestrin::kLongitudeIndex] = place.longitude_deg;
            record.Values[kestrin::kAltitudeIndex] = place.altitude_ft;
        }
        if (auto error = writer.Add(record, {}, "fixture.txt", time_s * 1000 + 250)) {
            std::fprintf(stderr, "%s\n", error->Message().c_str());
            return 1;
        }
    }
    kestrin::FrameRecord hostile;
    hostile.Timestamp = "<script>alert(1)</script>";
    hostile.PositionTime = "<img src=x onerror=alert(2)>";
    for (int i = 0; i < kestrin::kValueCount; ++i) hostile.Values[i] = 1000 + i * 0.5;
    hostile.Values[3] = 4.125;
    hostile.Values[7] = NAN;
    hostile.Values[kestrin::kIcaoAddressIndex] = 0x4840D6;
    hostile.Values[kestrin::kLatitudeIndex] = 0;
    if (auto error = writer.Add(hostile, {}, "<b>hostile</b>.txt", now_s * 1000 - 1500)) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 1;
    }
    if (auto error = writer.Flush()) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 1;
    }
    std::printf("%s: %d beacons, %d reports\n", argv[1], kBeacons + 1, placed);
    return 0;
}
