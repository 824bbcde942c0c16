/*
 * Turns ADS-B reports, either built from decoded frame records joined with the aircraft register
 * or read back from report rows, into map output as GeoJSON or KML text. BuildTracks sorts the
 * reports that have a time and a position by address and then time, and cuts them into tracks at
 * gaps. ReportsGeoJson and ReportsKml both go through ReportedPosition: they draw a point for each
 * placed report, a line for each track, and optionally the satellite's ground track and footprint.
 * KML points are coloured by AltitudeColour, which blends between fixed altitude stops. Numbers
 * are written in their shortest exact form by ExactNumber.
 */
#include "adsb/aircraft_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "adsb/report_list.h"
#include "adsb/satellite_view.h"
#include "model/catalogue.h"
#include "model/code_page.h"
#include "model/dates.h"
#include "model/json_text.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

// The international foot, exact by definition; KML altitudes are written in metres.
constexpr double kFeetToMetres = 0.3048;

// Dots low on the scale stand out against the land, high ones against the sea.
constexpr std::array<AltitudeStop, 7> kAltitudeStops{{
    {0, {214, 64, 36}},       // on the ground and just above: red
    {2000, {238, 132, 28}},   // approach: orange
    {6000, {222, 190, 20}},   // yellow
    {10000, {92, 178, 52}},   // green
    {20000, {24, 160, 166}},  // teal
    {30000, {44, 92, 214}},   // blue
    {40000, {146, 52, 196}},  // cruise and above: violet
}};

// Shortest text that reads back as the same double, as JSON and KML take it.
std::string ExactNumber(double number) {
    // Without this, to_chars would write negative zero as "-0"; here both zeros come out as "0".
    if (number == 0) return "0";  // also -0
    // 32 characters is more than the longest shortest-round-trip form of a double, which is about
    // 24, so to_chars has room and result.ptr marks the end of the text.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

std::string JsonNumberOrNull(double number) {
    // JSON has no NaN or Infinity, so a missing or infinite altitude is written as null.
    return std::isfinite(number) ? ExactNumber(number) : "null";
}

// XML 1.0 has no place for control characters other than tab and the line ends.
std::string XmlText(std::string_view cp1252) {
    std::string out;
    // Escaping is done on the UTF-8 text byte by byte; the bytes of multi-byte sequences are all
    // 0x80 or above, so they fall to the default branch and pass through unchanged.
    for (const char c : Cp1252ToUtf8(cp1252)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // A control byte such as 0x01 becomes the three UTF-8 bytes of the replacement
                // character instead of being dropped, so the reader still sees that something
                // stood there.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += "\xEF\xBF\xBD";  // U+FFFD
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// KML colours are aabbggrr.
std::string KmlColour(Rgb colour) {
    // The leading "ff" is full opacity; the channels then follow in reverse order, blue first.
    return "ff" + HexByte(colour.blue) + HexByte(colour.green) + HexByte(colour.red);
}

std::string KmlCoordinates(const GeoPoint& place, double altitude_ft) {
    std::string text = ExactNumber(place.longitude_deg) + "," + ExactNumber(place.latitude_deg);
    // Centimetres are plenty, and spare the file digits like 10668.000000000002.
    if (std::isfinite(altitude_ft)) {
        // For example, 35000 ft times 0.3048 gives 10668 m; times 100, rounded and divided by 100,
        // it stays 10668 rather than carrying float noise.
        text += "," + ExactNumber(std::round(altitude_ft * kFeetToMetres * 100) / 100);
    }
    return text;
}

const char* KmlAltitudeMode(double altitude_ft) {
    // Without a finite altitude, KmlCoordinates writes only two values, so the point has to be
    // clamped to the ground.
    return std::isfinite(altitude_ft) ? "absolute" : "clampToGround";
}

std::string KmlData(std::string_view name, std::string_view value_utf8) {
    std::string text = "<Data name=\"";
    text += name;
    text += "\"><value>";
    text += value_utf8;
    text += "</value></Data>";
    return text;
}

// later - earlier < gap for later >= earlier, without overflowing for times far apart.
bool LessThanApart(std::int64_t earlier, std::int64_t later, std::int64_t gap) {
    // When earlier is negative, later - earlier exceeds the int64 maximum exactly when later > max
    // + earlier. Such a difference is above any gap, so the answer is false without doing the
    // subtraction.
    if (earlier < 0 && later > std::numeric_limits<std::int64_t>::max() + earlier) return false;
    return later - earlier < gap;
}

// A track's reports that exist and have a position, in its order.
std::vector<const AircraftReport*> TrackReports(std::span<const AircraftReport> reports,
                                                const Track& track) {
    std::vector<const AircraftReport*> members;
    members.reserve(track.reports.size());
    // Indices past the end, and reports without a position, are skipped. Every pointer kept is
    // therefore non-null, and ReportedPosition on it has a value.
    for (const std::size_t index : track.reports) {
        if (index < reports.size() && HasPosition(reports[index]))
            members.push_back(&reports[index]);
    }
    return members;
}

std::uint8_t Blend(std::uint8_t from, std::uint8_t to, double share) {
    // The arithmetic is done in int and double, so a negative difference such as 222 - 238 works.
    // A share between 0 and 1 keeps the result between the two bytes.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * share));
}

}  // namespace

std::optional<AircraftReport> BuildAircraftReport(const FrameRecord& record,
                                                  const AircraftRegister& aircraft_register) {
    // The record's address value is rounded first; no report is made when rounding yields nothing
    // or when the result is not a register key.
    const std::optional<std::int64_t> address = RoundHalfEven(record.Values[kIcaoAddressIndex]);
    if (!address) return std::nullopt;
    const RegisterEntry* entry = aircraft_register.LookupAircraft(*address);
    if (entry == nullptr) return std::nullopt;
    AircraftReport report;
    report.address = static_cast<std::int32_t>(*address);
    report.latitude_deg = record.Values[kLatitudeIndex];
    report.longitude_deg = record.Values[kLongitudeIndex];
    report.altitude_ft = record.Values[kAltitudeIndex];
    report.position_time_s = ParseTimestampText(record.PositionTime);
    report.position_time_text = record.PositionTime;
    report.registration = entry->registration;
    report.type = entry->type;
    return report;
}

AircraftReport ReportFromRow(std::string_view row) {
    const std::vector<std::string_view> fields = ReportRowFields(row);
    // Missing trailing fields read as empty views, so a short row still yields a report with
    // defaults in the missing fields.
    const auto field = [&fields](std::size_t n) {
        return n < fields.size() ? fields[n] : std::string_view();
    };
    AircraftReport report;
    report.position_time_text = std::string(field(0));
    report.position_time_s = ParseTimestampText(field(0));
    report.address = ParseHexAddress(field(1));
    report.latitude_deg = LeadingNumber(field(2));
    report.longitude_deg = LeadingNumber(field(3));
    report.altitude_ft = LeadingNumber(field(4));
    return report;
}

std::optional<GeoPoint> ReportedPosition(const AircraftReport& report) {
    const double latitude = report.latitude_deg;
    double longitude = report.longitude_deg;
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
    if (latitude == 0 || latitude < -90 || latitude > 90) return std::nullopt;
    if (longitude < -180 || longitude > 360) return std::nullopt;
    // Longitudes from 180 to 360 are taken round, so 350 becomes -10; exactly 180 is kept as it
    // is.
    if (longitude > 180) longitude -= 360;
    return GeoPoint{longitude, latitude};
}

std::string AddressText(std::int32_t address) {
    return HexValueText(address);
}

std::vector<Track> BuildTracks(std::span<const AircraftReport> reports, std::int64_t max_gap_s) {
    std::vector<std::size_t> order;
    order.reserve(reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Only reports with both a parsed time and a position take part. This is why the
        // comparator and the join test can dereference position_time_s.
        if (reports[i].position_time_s && HasPosition(reports[i])) order.push_back(i);
    }
    // stable_sort keeps reports with equal address and time in their input order, so ties are
    // broken the same way on every run.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const AircraftReport& first = reports[a];
        const AircraftReport& second = reports[b];
        if (first.address != second.address) return first.address < second.address;
        return *first.position_time_s < *second.position_time_s;
    });

    std::vector<Track> tracks;
    Track current;
    const auto finish = [&] {
        // Stretches of one report are dropped. current is reassigned after the move so that the
        // next stretch starts from an empty vector and not from a moved-from one.
        if (current.reports.size() >= 2) tracks.push_back(std::move(current));
        current = Track{};
    };
    for (const std::size_t index : order) {
        const AircraftReport& report = reports[index];
        if (!current.reports.empty()) {
            const AircraftReport& last = reports[current.reports.back()];
            // With max_gap_s 1800, reports of one address at 0, 600 and 3000 give a track of the
            // first two. The last is 2400 s later, which is not less than 1800, so it starts a new
            // stretch that is later dropped as a lone report.
            const bool joined =
                last.address == report.address &&
                JoinsTrack(*last.position_time_s, *report.position_time_s, max_gap_s);
            if (!joined) finish();
        }
        current.address = report.address;
        current.reports.push_back(index);
    }
    // Closes the last stretch, which no address change or gap has ended.
    finish();
    return tracks;
}

bool JoinsTrack(std::int64_t earlier_s, std::int64_t later_s, std::int64_t max_gap_s) {
    return LessThanApart(earlier_s, later_s, max_gap_s);
}

std::span<const AltitudeStop> AltitudeColourStops() {
    return kAltitudeStops;
}

Rgb AltitudeColour(double altitude_ft) {
    // NaN gets the grey unknown colour. An altitude of -infinity takes the first stop's red, and
    // +infinity passes every stop and gets the last one's violet.
    if (std::isnan(altitude_ft)) return kUnknownAltitudeColour;
    if (altitude_ft <= kAltitudeStops.front().altitude_ft) return kAltitudeStops.front().colour;
    for (std::size_t i = 1; i < kAltitudeStops.size(); ++i) {
        const AltitudeStop& low = kAltitudeStops[i - 1];
        const AltitudeStop& high = kAltitudeStops[i];
        if (altitude_ft <= high.altitude_ft) {
            // For example, 4000 ft lies between the 2000 and 6000 ft stops, so share is 0.5. Red
            // is 238 + (222 - 238) * 0.5 = 230, green 161 and blue 24.
            const double share =
                (altitude_ft - low.altitude_ft) / (high.altitude_ft - low.altitude_ft);
            return {Blend(low.colour.red, high.colour.red, share),
                    Blend(low.colour.green, high.colour.green, share),
                    Blend(low.colour.blue, high.colour.blue, share)};
        }
    }
    return kAltitudeStops.back().colour;
}

namespace {

void WritePosition(JsonWriter& json, const GeoPoint& place) {
    json.BeginArray()
        .Json(ExactNumber(place.longitude_deg))
        .Json(ExactNumber(place.latitude_deg))
        .EndArray();
}

void WriteAircraft(JsonWriter& json, const AircraftReport& report) {
    json.Key("address")
        .String(AddressText(report.address))
        .Key("registration")
        .String(report.registration)
        .Key("type")
        .String(report.type);
}

// A report whose time text did not parse gets null here, while the raw text is still written under
// its own key.
void WriteTime(JsonWriter& json, const std::optional<std::int64_t>& seconds) {
    if (seconds) {
        json.Integer(*seconds);
    } else {
        json.Null();
    }
}

}  // namespace

void AppendReportFeature(std::string& text, const AircraftReport& report, const GeoPoint& place) {
    JsonWriter json(text);
    json.BeginObject().Key("type").String("Feature").Key("geometry").BeginObject();
    json.Key("type").String("Point").Key("coordinates");
    WritePosition(json, place);
    json.EndObject().Key("properties").BeginObject().Key("kind").String("report");
    WriteAircraft(json, report);
    json.Key("altitude_ft").Json(JsonNumberOrNull(report.altitude_ft));
    json.Key("time").String(report.position_time_text).Key("time_unix");
    WriteTime(json, report.position_time_s);
    json.EndObject().EndObject();
}

void AppendTrackFeature(std::string& text, std::span<const GeoPoint> points,
                        const AircraftReport& start, const AircraftReport& end) {
    JsonWriter json(text);
    json.BeginObject().Key("type").String("Feature").Key("geometry").BeginObject();
    json.Key("type").String("LineString").Key("coordinates").BeginArray();
    for (const GeoPoint& point : points) WritePosition(json, point);
    json.EndArray().EndObject().Key("properties").BeginObject().Key("kind").String("track");
    WriteAircraft(json, start);
    // The count of points actually drawn: indices that are out of range or have no position are
    // already left out, so it can be smaller than track.reports.
    json.Key("reports").Integer(static_cast<std::int64_t>(points.size()));
    json.Key("start_time").String(start.position_time_text).Key("start_unix");
    WriteTime(json, start.position_time_s);
    json.Key("end_time").String(end.position_time_text).Key("end_unix");
    WriteTime(json, end.position_time_s);
    json.EndObject().EndObject();
}

std::string ReportsGeoJson(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                           const SatelliteShapes* satellite) {
    std::string text = std::string(kGeoJsonCollectionStart) + std::string(kGeoJsonFeaturesStart);
    bool first = true;
    // The first feature gets a bare line break and every later one a comma first, so the array
    // never has a leading or trailing comma.
    const auto begin_feature = [&] {
        text += GeoJsonFeatureSeparator(first);
        first = false;
    };
    const auto position_text = [](const GeoPoint& place) {
        return "[" + ExactNumber(place.longitude_deg) + "," + ExactNumber(place.latitude_deg) + "]";
    };
    for (const AircraftReport& report : reports) {
        const std::optional<GeoPoint> place = ReportedPosition(report);
        if (!place) continue;
        begin_feature();
        AppendReportFeature(text, report, *place);
    }
    std::vector<GeoPoint> points;
    for (const Track& track : tracks) {
        const std::vector<const AircraftReport*> members = TrackReports(reports, track);
        if (members.empty()) continue;
        begin_feature();
        points.clear();
        // Dereferencing is valid because TrackReports kept only members with a position.
        for (const AircraftReport* member : members) points.push_back(*ReportedPosition(*member));
        AppendTrackFeature(text, points, *members.front(), *members.back());
    }
    if (satellite) {
        const auto coordinates = [&](std::span<const GeoPoint> points) {
            text += '[';
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (k > 0) text += ',';
                text += position_text(points[k]);
            }
            text += ']';
        };
        for (const std::vector<GeoPoint>& piece : satellite->track) {
            // A GeoJSON LineString needs at least two positions, so shorter pieces are skipped.
            if (piece.size() < 2) continue;
            begin_feature();
            text += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":";
            coordinates(piece);
            text += "},\"properties\":{\"kind\":\"satellite_track\"}}";
        }
        // A GeoJSON polygon ring needs at least four positions, the first repeated as the last.
        if (satellite->footprint.size() >= 4) {
            begin_feature();
            // The extra bracket opens the polygon's array of rings, which holds this single outer
            // ring.
            text += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
            coordinates(satellite->footprint);
            text += "]},\"properties\":{\"kind\":\"footprint\",\"time_unix\":" +
                    ExactNumber(satellite->footprint_time_s) + "}}";
        }
    }
    text += kGeoJsonEnd;
    return text;
}

std::string ReportsKml(std::span<const AircraftReport> reports, std::span<const Track> tracks,
                       const SatelliteShapes* satellite) {
    // Every line of the document ends in CRLF, as the GeoJSON text does.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
        "<Document>\r\n<name>KESTRIN ADS-B reports</name>\r\n";
    const auto aircraft_data = [](const AircraftReport& report) {
        return KmlData("address", AddressText(report.address)) +
               KmlData("registration", XmlText(report.registration)) +
               KmlData("type", XmlText(report.type));
    };
    for (const AircraftReport& report : reports) {
        const std::optional<GeoPoint> place = ReportedPosition(report);
        if (!place) continue;
        text += "<Placemark><name>" + AddressText(report.address) + "</name>";
        // A TimeStamp is written only when the time parsed; the raw text still goes into
        // ExtendedData below.
        if (report.position_time_s) {
            text += "<TimeStamp><when>" + IsoDateTimeText(*report.position_time_s) +
                    "</when></TimeStamp>";
        }
        text += "<Style><IconStyle><color>" + KmlColour(AltitudeColour(report.altitude_ft)) +
                "</color></IconStyle></Style>";
        text += "<ExtendedData>" + aircraft_data(report);
        // The altitude data field is left out when the altitude is not finite, rather than written
        // as a non-number.
        if (std::isfinite(report.altitude_ft)) {
            text += KmlData("altitude_ft", ExactNumber(report.altitude_ft));
        }
        text += KmlData("time", XmlText(report.position_time_text)) + "</ExtendedData>";
        text += "<Point><altitudeMode>";
        text += KmlAltitudeMode(report.altitude_ft);
        text += "</altitudeMode><coordinates>" + KmlCoordinates(*place, report.altitude_ft) +
                "</coordinates></Point></Placemark>\r\n";
    }
    for (const Track& track : tracks) {
        const std::vector<const AircraftReport*> members = TrackReports(reports, track);
        if (members.empty()) continue;
        const AircraftReport& start = *members.front();
        text += "<Placemark><name>" + AddressText(start.address) + " track</name>";
        text += "<ExtendedData>" + aircraft_data(start) +
                KmlData("reports", std::to_string(members.size())) + "</ExtendedData>";
        // Absolute heights only when every point has one, so the line never drops to the ground.
        const bool heights = std::all_of(members.begin(), members.end(), [](const auto* member) {
            return std::isfinite(member->altitude_ft);
        });
        text += "<LineString><altitudeMode>";
        text += heights ? "absolute" : "clampToGround";
        text += "</altitudeMode><coordinates>";
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (k > 0) text += ' ';
            text += KmlCoordinates(*ReportedPosition(*members[k]),
                                   heights ? members[k]->altitude_ft : std::nan(""));
        }
        text += "</coordinates></LineString></Placemark>\r\n";
    }
    if (satellite) {
        const auto coordinates = [&](std::span<const GeoPoint> points) {
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (k > 0) text += ' ';
                // KML wants -180..180; tessellated edges take the short way round.
                GeoPoint place = points[k];
                if (std::abs(place.longitude_deg) > 180) {
                    // For example, 370 becomes 370 - 360 * round(1.03) = 10, and -190 becomes -190
                    // - 360 * round(-0.53) = 170.
                    place.longitude_deg -= 360 * std::round(place.longitude_deg / 360);
                }
                text += KmlCoordinates(place, std::nan(""));
            }
        };
        for (const std::vector<GeoPoint>& piece : satellite->track) {
            if (piece.size() < 2) continue;
            text +=
                "<Placemark><name>Satellite ground track</name><LineString><tessellate>1"
                "</tessellate><coordinates>";
            coordinates(piece);
            text += "</coordinates></LineString></Placemark>\r\n";
        }
        if (satellite->footprint.size() >= 4) {
            text += "<Placemark><name>Satellite footprint</name>";
            // The time is floored before the cast so that a fractional negative time such as -0.5
            // goes to -1, the earlier second, and not to 0 as truncation would give.
            const double time_s = std::floor(satellite->footprint_time_s);
            text += "<TimeStamp><when>" + IsoDateTimeText(static_cast<std::int64_t>(time_s)) +
                    "</when></TimeStamp>";
            text += "<Polygon><tessellate>1</tessellate><outerBoundaryIs><LinearRing><coordinates>";
            coordinates(satellite->footprint);
            text += "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>\r\n";
        }
    }
    text += "</Document>\r\n</kml>\r\n";
    return text;
}

}  // namespace kestrin
