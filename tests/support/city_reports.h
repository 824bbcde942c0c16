#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "capture_builder.h"
#include "decode/kiss_reader.h"
#include "model/frame_store.h"

// Reports at ten well-known cities, made the way a load makes them: beacons built with the
// capture builders, decoded from a KISS capture, and turned into reports.
namespace kestrin::testing_support {

struct City {
    const char* name;
    double latitude_deg;
    double longitude_deg;
};

inline constexpr std::array<City, 10> kCities = {{
    {"London", 51.5074, -0.1278},
    {"New York", 40.7128, -74.0060},
    {"Sydney", -33.8688, 151.2093},
    {"Tokyo", 35.6762, 139.6503},
    {"Cape Town", -33.9249, 18.4241},
    {"Anchorage", 61.2181, -149.9003},
    {"Reykjavik", 64.1466, -21.9426},
    {"Buenos Aires", -34.6037, -58.3816},
    {"Singapore", 1.3521, 103.8198},
    {"Cairo", 30.0444, 31.2357},
}};

// City n's aircraft: address 0x100 + n, altitude 4000 n feet (0 to 36000, so the colours
// run through the scale), heard at 2016-09-20 12:00:00 + n minutes.
inline constexpr std::int32_t kFirstCityAddress = 0x100;
inline constexpr std::int32_t kCityTimeS = 1474372800;

inline capture::BeaconFields CityBeacon(std::size_t n, double latitude_deg, double longitude_deg,
                                        std::int32_t position_time_s) {
    capture::BeaconFields fields;
    fields.timestamp_s = position_time_s + 5;
    fields.position_time_s = position_time_s;
    fields.values[kIcaoAddressIndex] = kFirstCityAddress + static_cast<double>(n);
    fields.values[kLatitudeIndex] = latitude_deg;
    fields.values[kLongitudeIndex] = longitude_deg;
    fields.values[kAltitudeIndex] = 4000.0 * static_cast<double>(n);
    return fields;
}

// The reports a load of a capture of these beacons gives, in load order.
inline std::vector<AircraftReport> DecodeReports(const std::vector<capture::BeaconFields>& beacons,
                                                 const AircraftRegister& aircraft_register) {
    std::string capture;
    for (const capture::BeaconFields& fields : beacons) {
        capture += capture::KissFrame(capture::MakeBeacon(fields));
    }
    FrameStore session;
    NoLoadProgress progress;
    KissStreamDecoder decoder(session, progress);
    decoder.Feed(capture::ByteSpan(capture));
    decoder.Finish();
    std::vector<AircraftReport> reports;
    for (int n = 1; n <= session.StoredFrameCount(); ++n) {
        if (auto report = BuildAircraftReport(session.Record(n), aircraft_register)) {
            reports.push_back(std::move(*report));
        }
    }
    return reports;
}

inline std::vector<capture::BeaconFields> CityBeacons() {
    std::vector<capture::BeaconFields> beacons;
    for (std::size_t n = 0; n < kCities.size(); ++n) {
        beacons.push_back(CityBeacon(n, kCities[n].latitude_deg, kCities[n].longitude_deg,
                                     kCityTimeS + static_cast<std::int32_t>(60 * n)));
    }
    return beacons;
}

// The register names the London aircraft only.
inline AircraftRegister CityRegister() {
    AircraftRegister aircraft_register;
    aircraft_register.LoadText(
        "icao,reg,owner,maker,model\r\n100,,British Airways,G-EUPT,A319\r\n");
    return aircraft_register;
}

}  // namespace kestrin::testing_support
