#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/projection.h"
#include "model/frame_record.h"

namespace kestrin {

// One ADS-B report as numbers, kept beside its report row: the row's texts cut the latitude
// and longitude to ten characters, and its time may be free text.
struct AircraftReport {
    std::int32_t address = 0;  // 1..16777215
    double latitude_deg = 0;
    double longitude_deg = 0;  // as the beacon gives it, not reduced
    double altitude_ft = 0;
    std::optional<std::int64_t> position_time_s;  // when the text reads as a time
    std::string position_time_text;               // Windows-1252, as the row shows it
    std::string registration;                     // the register's (Windows-1252)
    std::string type;                             // the register's (Windows-1252)

    bool operator==(const AircraftReport&) const = default;
};

// The report of a record, under exactly the condition BuildReportRow gives a row: the
// rounded address is a register key.
std::optional<AircraftReport> BuildAircraftReport(const FrameRecord& record,
                                                  const AircraftRegister& aircraft_register);

// The numbers a report row's texts still hold (address, cut latitude and longitude,
// altitude, time), for rows that come without their report; registration and type stay
// empty, as the description cannot be split back into its two columns.
AircraftReport ReportFromRow(std::string_view row);

// Where a report was, the longitude above 180 taken round as the report rows' plot does;
// none for a report without a position:
// - a latitude of exactly 0: the decoder keeps the record's 0 when the receiver marked the
//   position missing (latitude -100 or below, or NaN), and a text log block without the line
//   leaves 0 too; a real fix on the equator to the last bit of a float is not worth the false
//   dots at 0 N the markers would give;
// - a latitude or longitude that is not finite;
// - a latitude beyond 90 either way; a longitude below -180 or above 360, which no
//   reduction brings into -180..180.
std::optional<GeoPoint> ReportedPosition(const AircraftReport& report);
inline bool HasPosition(const AircraftReport& report) {
    return ReportedPosition(report).has_value();
}

// "4840D6": the address as the report rows write it, without padding.
std::string AddressText(std::int32_t address);

// One aircraft's reports joined in time order.
struct Track {
    std::int32_t address = 0;
    std::vector<std::size_t> reports;  // indices into the reports given, oldest first
};

// Tracks: the reports of one address with a position and a time, in time order (equal times
// in the order given), joined wherever the next is less than max_gap_s later. A stretch of
// one report is no track. Reports without a readable time stay lone dots: where they belong
// in the order is unknown.
std::vector<Track> BuildTracks(std::span<const AircraftReport> reports, std::int64_t max_gap_s);

inline constexpr std::int64_t kDefaultTrackGapS = 30 * 60;

// Whether a report at later_s joins a track whose last report is at earlier_s.
bool JoinsTrack(std::int64_t earlier_s, std::int64_t later_s, std::int64_t max_gap_s);

// A colour as three 8-bit channels.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
};

struct AltitudeStop {
    double altitude_ft;
    Rgb colour;
};

// The fixed altitude scale, lowest first: a report is coloured by its place between two
// stops (linear in each channel), the end colours below the first and above the last.
std::span<const AltitudeStop> AltitudeColourStops();
// Reports whose altitude is not a number.
inline constexpr Rgb kUnknownAltitudeColour{128, 128, 128};
Rgb AltitudeColour(double altitude_ft);

struct SatelliteShapes;

// The reports that have a position as a GeoJSON FeatureCollection (UTF-8): a Point per
// report and a LineString per track, their fields as properties; with the satellite's
// shapes, a LineString per piece of its ground track and its footprint as a Polygon.
std::string ReportsGeoJson(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                           const SatelliteShapes* satellite = nullptr);

// ReportsGeoJson's pieces, for a collection written while it is read: the text before the
// first feature, and after the last; the separator before each feature (`first` or not);
// a report's Point and a track's LineString, from its points and its first and last reports.
inline constexpr std::string_view kGeoJsonCollectionStart = "{\"type\":\"FeatureCollection\",";
inline constexpr std::string_view kGeoJsonFeaturesStart = "\"features\":[";
inline constexpr std::string_view kGeoJsonEnd = "\r\n]}\r\n";
inline std::string_view GeoJsonFeatureSeparator(bool first) {
    return first ? "\r\n" : ",\r\n";
}
void AppendReportFeature(std::string& text, const AircraftReport& report, const GeoPoint& place);
void AppendTrackFeature(std::string& text, std::span<const GeoPoint> points,
                        const AircraftReport& start, const AircraftReport& end);

// The same as a KML document (UTF-8): a Placemark with a Point per report, one with a
// LineString per track, altitudes in metres above sea level; the satellite's ground track
// and footprint on the ground.
std::string ReportsKml(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                       const SatelliteShapes* satellite = nullptr);

}  // namespace kestrin
