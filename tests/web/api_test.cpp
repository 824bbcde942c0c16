/*
 * Tests the web API by calling AnswerApi directly with ApiSources and parsing the JSON or GeoJSON
 * body. The sources point at a StationBoard, an archive file in a temporary folder and a fixed
 * clock. ApiTest covers the status, latest, history and reports endpoints and the refusals.
 * PassesApiTest adds orbit elements and a station place for the passes endpoint. Archives are
 * filled through ArchiveWriter and flushed before each request, because the API opens the archive
 * by path on its own. The fixed clocks make uptimes, element ages and received times exact.
 */
#include "web/api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adsb/aircraft_report.h"
#include "archive/archive_writer.h"
#include "model/dates.h"
#include "session/archived_reports.h"
#include "support/file_test.h"
#include "support/test_orbit.h"

namespace kestrin {
namespace {

using nlohmann::json;
using testing_support::FileTest;

// Whole seconds; the tests multiply by 1000 wherever milliseconds are expected.
constexpr std::int64_t kT0 = 1797156000;  // 2026-12-13 10:00:00 UTC
// Stored to check that non-finite values come out as JSON null and are left out of the history
// extremes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One beacon for Store: its time is used as the timestamp and, one second earlier, as the position
// time.
struct Stored {
    std::int64_t time_s;
    double battery_v;  // value 3
    double sun_ma;     // value 14
};

class ApiTest : public FileTest {
  protected:
    // The archive file lives in the per-test folder FileTest provides, so every test starts
    // without one.
    std::string archive_path() const { return (folder_ / "archive.sqlite").string(); }

    // Beacons as a text log gives them, or with a frame queued for `forward_to`.
    void Store(const std::vector<Stored>& beacons,
               const std::vector<std::string>& forward_to = {}) {
        auto archive = Archive::Open(archive_path(), OpenMode::ReadWrite);
        ASSERT_TRUE(archive) << archive.Error().Message();
        // The writer's clock is fixed, while each beacon's received time is given explicitly to
        // Add below.
        ArchiveWriter writer(**archive, 100, [] { return kT0 * 1000; });
        for (const Stored& beacon : beacons) {
            FrameRecord record;
            record.Timestamp = DateTimeText(beacon.time_s);
            // The position time is one second earlier, so the two times in a record differ.
            record.PositionTime = DateTimeText(beacon.time_s - 1);
            record.Values[3] = beacon.battery_v;
            record.Values[14] = beacon.sun_ma;
            std::vector<std::uint8_t> frame;
            // A frame is built only when the beacon is queued for forwarding. Byte 7 takes the low
            // byte of the time, so beacons whose times differ by less than 256 s get different
            // frames.
            if (!forward_to.empty()) {
                frame.assign(145, 0x55);
                frame[7] = static_cast<std::uint8_t>(beacon.time_s);
            }
            // Add and Flush return a value that tests false on success. Each beacon is received at
            // its own time, with "log.txt" as its source.
            ASSERT_FALSE(writer.Add(record, frame, "log.txt", beacon.time_s * 1000, forward_to));
        }
        // Flushed before returning, so the API, which opens the file itself, sees every row.
        ASSERT_FALSE(writer.Flush());
    }

    ApiSources Sources(bool with_archive = true) const {
        ApiSources sources;
        sources.board = &board_;
        // Without an archive the path stays empty, which history and reports refuse with 503 and
        // which leaves latest only the board.
        if (with_archive) sources.archive_path = archive_path();
        // The clock reads 90.5 s after kT0, which the status reports as 90 whole seconds of
        // uptime.
        sources.clock_ms = [] { return kT0 * 1000 + 90500; };
        return sources;
    }

    // A streamed body read whole, as the server sends it.
    static json Body(const WebReply& reply) {
        EXPECT_EQ(reply.content_type, "application/json") << reply.body;
        // The reply may be streamed; WholeBody gathers all of it before parsing.
        return json::parse(WholeBody(reply));
    }

    WebReply Get(std::string_view path, const QueryItems& query = {}, bool with_archive = true) {
        return AnswerApi(path, query, Sources(with_archive));
    }

    StationBoard board_;
};

TEST_F(ApiTest, StatusGivesTheBoardAndEachServersWaitingReceptions) {
    // Both beacons are queued for the first server only, so the second server must report none
    // waiting.
    Store({{kT0, 3.9, 1}, {kT0 + 10, 3.8, 2}}, {"https://a.example"});
    StationStatus status;
    status.link_state = "connected";
    status.link_address = "127.0.0.1:8001";
    status.started_ms = kT0 * 1000;
    status.beacons_received = 7;
    status.beacons_archived = 6;
    status.beacons_forwarded = 5;
    status.beacons_waiting = 2;
    status.servers = {"https://a.example", "https://b.example"};
    status.archive = ArchiveState::Working;
    board_.Publish(status);

    const WebReply reply = Get("/api/v1/status");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json body = Body(reply);
    EXPECT_EQ(body["link"]["state"], "connected");
    EXPECT_EQ(body["link"]["address"], "127.0.0.1:8001");
    EXPECT_EQ(body["uptime_s"], 90);  // 90.5 s, whole seconds
    EXPECT_EQ(body["started"], "2026-12-13T10:00:00.000Z");
    EXPECT_EQ(body["beacons"]["received"], 7);
    EXPECT_EQ(body["beacons"]["archived"], 6);
    EXPECT_EQ(body["beacons"]["forwarded"], 5);
    EXPECT_EQ(body["beacons"]["waiting"], 2);
    // Never set in this status, so the default of zero is expected.
    EXPECT_EQ(body["beacons"]["other_frames_ignored"], 0);
    EXPECT_EQ(body["archive"], "working");
    ASSERT_EQ(body["servers"].size(), 2U);
    EXPECT_EQ(body["servers"][0]["name"], "https://a.example");
    EXPECT_EQ(body["servers"][0]["waiting"], 2);  // both beacons queued for it
    EXPECT_EQ(body["servers"][1]["waiting"], 0);
}

TEST_F(ApiTest, LatestGivesTheNewestBeaconWithItsColumns) {
    NewestBeacon newest;
    newest.record.Timestamp = "2026-12-13 09:59:58";
    newest.record.PositionTime = "2026-12-13 09:59:50";
    // Value i is i + 0.5, so index 3 reads 3.5. Indexes 4 to 6 are then overwritten with NaN and
    // the two infinities.
    for (int i = 0; i < kValueCount; ++i) newest.record.Values[i] = i + 0.5;
    newest.record.Values[4] = kNaN;
    newest.record.Values[5] = std::numeric_limits<double>::infinity();
    newest.record.Values[6] = -std::numeric_limits<double>::infinity();
    newest.record.Values[kIcaoAddressIndex] = 0x4840D6;
    newest.received_ms = kT0 * 1000 + 123;
    newest.source = "tnc:127.0.0.1:8001";
    StationStatus status;
    status.newest = newest;
    board_.Publish(status);

    // With no archive, the answer can come only from the board.
    const json body = Body(Get("/api/v1/latest", {}, false));
    EXPECT_EQ(body["timestamp"], "2026-12-13 09:59:58");
    EXPECT_EQ(body["position_time"], "2026-12-13 09:59:50");
    EXPECT_EQ(body["received"], "2026-12-13T10:00:00.123Z");
    EXPECT_EQ(body["source"], "tnc:127.0.0.1:8001");
    ASSERT_EQ(body["values"].size(), 52U);
    ASSERT_EQ(body["columns"].size(), 52U);
    EXPECT_EQ(body["values"][3], 3.5);
    EXPECT_TRUE(body["values"][4].is_null());  // NaN
    EXPECT_TRUE(body["values"][5].is_null());  // infinities
    EXPECT_TRUE(body["values"][6].is_null());
    // kIcaoAddressIndex is index 48 here, and texts shows it as hexadecimal digits without a
    // prefix.
    EXPECT_EQ(body["values"][48], 0x4840D6);
    EXPECT_EQ(body["texts"][48], "4840D6");  // as the window's value field shows it
    EXPECT_EQ(body["texts"][3], "3.5");
    const json& battery = body["columns"][3];
    EXPECT_EQ(battery["name"], "eps_battery_voltage");
    EXPECT_EQ(battery["group"], "EPS");
    EXPECT_EQ(battery["caption"], "Battery Voltage");
    EXPECT_EQ(battery["unit"], "V");
    EXPECT_EQ(body["columns"][49]["unit"], "\u00B0");  // the catalogue's degree sign, in UTF-8
    EXPECT_EQ(body["columns"][48]["name"], "adsb_icao");
}

TEST_F(ApiTest, LatestBeforeTheFirstArrivalIsTheBeaconTheArchiveTookLast) {
    // With nothing on the board, latest reads the archive's row that was added last, not the one
    // with the newest time.
    Store({{kT0 + 100, 4.0, 0}, {kT0, 3.0, 0}});  // added last, though earlier in time
    const json body = Body(Get("/api/v1/latest"));
    EXPECT_EQ(body["timestamp"], "2026-12-13 10:00:00");
    EXPECT_EQ(body["values"][3], 3.0);
    EXPECT_EQ(body["source"], "log.txt");
    EXPECT_EQ(body["received"], "2026-12-13T10:00:00.000Z");
}

TEST_F(ApiTest, MarkupAndControlCharactersInATimestampStayText) {
    StationStatus status;
    status.newest = NewestBeacon{};
    // Markup, quotes, a backslash, a control byte and a newline must survive JSON escaping and
    // parse back unchanged.
    status.newest->record.Timestamp = "<script>alert(\"1\")</script>\\\x01\n";
    board_.Publish(status);
    const json body = Body(Get("/api/v1/latest", {}, false));
    EXPECT_EQ(body["timestamp"], "<script>alert(\"1\")</script>\\\x01\n");
}

TEST_F(ApiTest, HistoryGivesEachColumnsBeaconsAndExtremes) {
    // The beacon at 80 s lies past "to" (79 s), so 6 of the 7 count. The NaN battery value at 70 s
    // is skipped, so that column's battery minimum and maximum are both 4.0.
    Store({{kT0, 3.0, 10},
           {kT0 + 10, 3.2, 11},
           {kT0 + 20, 3.4, 12},
           {kT0 + 30, 3.1, 13},
           {kT0 + 60, 4.0, 14},
           {kT0 + 70, kNaN, 15},
           {kT0 + 80, 9.9, 99}});  // past the range
    // 80 s in 4 columns of 20 s: 0..19, 20..39, 40..59 (no beacon), 60..79.
    const WebReply reply = Get("/api/v1/history", {{"columns", "eps_battery_voltage,eps_sun_curr"},
                                                   {"from", "2026-12-13T10:00:00Z"},
                                                   {"to", "2026-12-13T10:01:19Z"},
                                                   {"points", "4"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json body = Body(reply);
    EXPECT_EQ(body["from"], "2026-12-13T10:00:00Z");
    EXPECT_EQ(body["to"], "2026-12-13T10:01:19Z");
    EXPECT_EQ(body["points"], 4);
    EXPECT_EQ(body["beacons"], 6);
    ASSERT_EQ(body["columns"].size(), 2U);
    EXPECT_EQ(body["columns"][1]["caption"], "Sun Curr");
    EXPECT_EQ(body["columns"][1]["unit"], "mA");
    // Each row's time is the middle of its column: 0..19 gives kT0 + 10 and 60..79 gives kT0 + 70.
    // The empty column 40..59 yields no row. Extremes are per value, so one row's battery minimum
    // of 3.1 at 30 s sits with a sun minimum of 12 from 20 s.
    const json expected = json::parse(R"([
        {"time": 1797156010, "beacons": 2, "min": [3.0, 10], "max": [3.2, 11]},
        {"time": 1797156030, "beacons": 2, "min": [3.1, 12], "max": [3.4, 13]},
        {"time": 1797156070, "beacons": 2, "min": [4.0, 14], "max": [4.0, 15]}])");
    EXPECT_EQ(body["rows"], expected);
}

TEST_F(ApiTest, HistoryWithoutEndsSpansTheArchivesTimedBeacons) {
    Store({{kT0 + 5, 3.0, 0}, {kT0 + 65, 3.5, 0}});
    // Without from and to, the range runs from the first to the last timed beacon (5 s to 65 s),
    // and points defaults to 1000.
    const json body = Body(Get("/api/v1/history", {{"columns", "eps_battery_voltage"}}));
    EXPECT_EQ(body["from"], "2026-12-13T10:00:05Z");
    EXPECT_EQ(body["to"], "2026-12-13T10:01:05Z");
    EXPECT_EQ(body["points"], 1000);
    EXPECT_EQ(body["beacons"], 2);
}

TEST_F(ApiTest, RefusalsSayWhyWithTheirStatus) {
    Store({{kT0, 3.0, 0}});
    struct Case {
        const char* what;
        std::string path;
        QueryItems query;
        bool with_archive;
        int status;
        std::string says;
    };
    // Each case checks the status and that the error contains its text. Columns are accepted only
    // by name, never by caption. Zero points and 5001 points are both refused. A date without a
    // time is accepted for reports, so the backwards range is refused for its order. A day-first
    // dotted form is refused as an end.
    const Case cases[] = {
        {"no such endpoint", "/api/v1/orbit", {}, true, 404, "no such endpoint"},
        {"history without columns", "/api/v1/history", {}, true, 400, "columns"},
        {"an unknown column",
         "/api/v1/history",
         {{"columns", "eps_battery_voltage,flux"}},
         true,
         400,
         "flux is no value"},
        {"a column named by its caption",
         "/api/v1/history",
         {{"columns", "Battery Voltage"}},
         true,
         400,
         "no value"},
        {"no points",
         "/api/v1/history",
         {{"columns", "eps_temp_1"}, {"points", "0"}},
         true,
         400,
         "points"},
        {"too many points",
         "/api/v1/history",
         {{"columns", "eps_temp_1"}, {"points", "5001"}},
         true,
         400,
         "points"},
        {"points not a number",
         "/api/v1/history",
         {{"columns", "eps_temp_1"}, {"points", "9x"}},
         true,
         400,
         "points"},
        {"a time that is none",
         "/api/v1/history",
         {{"columns", "eps_temp_1"}, {"from", "yesterday"}},
         true,
         400,
         "from: give a UTC time"},
        {"a range backwards",
         "/api/v1/reports",
         {{"from", "2026-12-13"}, {"to", "2026-12-12"}},
         true,
         400,
         "ends before it begins"},
        {"reports with a bad end", "/api/v1/reports", {{"to", "13.12.2026"}}, true, 400, "to:"},
        {"history without an archive",
         "/api/v1/history",
         {{"columns", "eps_temp_1"}},
         false,
         503,
         "keeps no archive"},
        {"reports without an archive", "/api/v1/reports", {}, false, 503, "keeps no archive"},
        {"latest with nothing at all", "/api/v1/latest", {}, false, 404, "no beacon"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(c.what);
        const WebReply reply = Get(c.path, c.query, c.with_archive);
        EXPECT_EQ(reply.status, c.status);
        const json body = Body(reply);
        EXPECT_NE(body["error"].get<std::string>().find(c.says), std::string::npos) << reply.body;
    }
}

TEST_F(ApiTest, AnArchiveThatCannotBeReadIsNamedWithoutItsPath) {
    // The file exists but is not an archive, so opening it fails, and the error must not reveal
    // the station's folder.
    ASSERT_FALSE(WriteWholeFile(archive_path(), "not an archive at all, but long enough to see"));
    const WebReply reply = Get("/api/v1/history", {{"columns", "eps_temp_1"}});
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body.find(folder_.string()), std::string::npos) << reply.body;
}

TEST_F(ApiTest, ReportsAreTheMapsGeoJsonOfTheRange) {
    auto archive = Archive::Open(archive_path(), OpenMode::ReadWrite);
    ASSERT_TRUE(archive);
    {
        ArchiveWriter writer(**archive, 100, [] { return kT0 * 1000; });
        const auto add = [&](std::int64_t time_s, double latitude, double longitude, double feet) {
            FrameRecord record;
            record.Timestamp = DateTimeText(time_s);
            record.PositionTime = DateTimeText(time_s);
            record.Values[kIcaoAddressIndex] = 0x3C6444;
            record.Values[kLatitudeIndex] = latitude;
            record.Values[kLongitudeIndex] = longitude;
            record.Values[kAltitudeIndex] = feet;
            // Every report carries the same address, so the points differ only in time, position
            // and altitude.
            ASSERT_FALSE(writer.Add(record, {}, "log.txt"));
        };
        add(kT0, 52.5, 13.25, 35000);
        add(kT0 + 60, 48.125, 191.5, 1000);  // east of 180: taken round to -168.5
        // Two hours after the first report, so it falls outside the requested hour and only two
        // points remain.
        add(kT0 + 7200, -33.875, 151.25, 0);
        ASSERT_FALSE(writer.Flush());
    }
    // The writer's scope has ended; releasing this handle leaves the file to the API's own open.
    archive->reset();
    const WebReply reply =
        Get("/api/v1/reports", {{"from", "2026-12-13T10:00:00Z"}, {"to", "2026-12-13T10:59:59Z"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.content_type, "application/geo+json");
    const json body = json::parse(WholeBody(reply));
    EXPECT_EQ(body["type"], "FeatureCollection");
    std::vector<json> points;
    for (const json& feature : body["features"]) {
        // Only Point features are kept, because the collection may also hold features of other
        // geometry types, such as tracks.
        if (feature["geometry"]["type"] == "Point") points.push_back(feature);
    }
    ASSERT_EQ(points.size(), 2U);
    // GeoJSON order is longitude first, then latitude.
    EXPECT_EQ(points[0]["geometry"]["coordinates"], json::parse("[13.25, 52.5]"));
    EXPECT_EQ(points[0]["properties"]["address"], "3C6444");
    EXPECT_EQ(points[0]["properties"]["altitude_ft"], 35000);
    EXPECT_EQ(points[1]["geometry"]["coordinates"], json::parse("[-168.5, 48.125]"));
    // The map window's scale, lowest stop red.
    EXPECT_EQ(body["altitude_scale"][0], json::parse(R"({"altitude_ft": 0, "colour": "#d64024"})"));
    EXPECT_EQ(body["unknown_altitude_colour"], "#808080");
}

// The answer is written a stretch of time at a time, the tracks after a second reading: its
// text is the map's GeoJSON of the whole range all the same, whatever the range.
TEST_F(ApiTest, ReportsWrittenAsTheyAreReadAreTheWholeRangesGeoJson) {
    {
        // Scoped so that the writer and this archive handle are gone before any request is made.
        auto archive = Archive::Open(archive_path(), OpenMode::ReadWrite);
        ASSERT_TRUE(archive);
        ArchiveWriter writer(**archive, 100, [] { return kT0 * 1000; });
        const auto add = [&](std::optional<std::int64_t> time_s, std::int64_t position_s,
                             double address, double latitude) {
            FrameRecord record;
            if (time_s) record.Timestamp = DateTimeText(*time_s);
            record.PositionTime = DateTimeText(position_s);
            record.Values[kIcaoAddressIndex] = address;
            record.Values[kLatitudeIndex] = latitude;
            record.Values[kLongitudeIndex] = 13.25;
            // No altitude for any report.
            record.Values[kAltitudeIndex] = std::nan("");
            ASSERT_FALSE(writer.Add(record, {}, "log.txt"));
        };
        // Two aircraft over days, tracks split by a gap, equal times, one report without a
        // position and one without a satellite time.
        const std::int64_t day = 86400;
        add(kT0, kT0, 0x3C6444, 50.0);
        add(kT0 + 60, kT0 + 60, 0x3C6444, 50.5);
        add(kT0 + 60, kT0 + 60, 0x4840D6, 51.0);
        // Its timestamp is a minute after its position time.
        add(kT0 + 120, kT0 + 60, 0x4840D6, 51.25);
        add(kT0 + 180, kT0 + 180, 0x4840D6, 0.0);  // no position
        add(kT0 + 3 * day, kT0 + 3 * day, 0x3C6444, 52.0);
        add(kT0 + 3 * day + 600, kT0 + 3 * day + 600, 0x3C6444, 52.5);
        add(kT0 + 9 * day, kT0 + 9 * day, 0x4840D6, 53.0);
        // No timestamp at all, only a position time.
        add(std::nullopt, kT0 + 9 * day + 60, 0x4840D6, 53.5);
        ASSERT_FALSE(writer.Flush());
    }
    // All the reports, one hour, an open end in either direction, and a range after all the data
    // that should give an empty collection.
    const QueryItems ranges[] = {
        {},
        {{"from", "2026-12-13T10:00:00Z"}, {"to", "2026-12-13T10:59:59Z"}},
        {{"from", "2026-12-14"}},
        {{"to", "2026-12-16"}},
        {{"from", "2027-01-01"}},
    };
    for (const QueryItems& query : ranges) {
        SCOPED_TRACE(query.empty() ? "all" : query.begin()->second);
        const WebReply reply = Get("/api/v1/reports", query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_TRUE(reply.stream);
        const std::string text = WholeBody(reply);

        // The expected text is built independently: the archive is opened read-only and the same
        // range is passed to ArchivedReports, BuildTracks and ReportsGeoJson.
        auto archive = Archive::Open(archive_path(), OpenMode::ReadOnly);
        ASSERT_TRUE(archive);
        TimeRange range;
        if (query.contains("from"))
            range.from_s = ParseRangeTime(query.find("from")->second, RangeEnd::From);
        if (query.contains("to"))
            range.to_s = ParseRangeTime(query.find("to")->second, RangeEnd::To);
        std::optional<ArchiveError> error;
        const AircraftRegister unnamed;
        const std::vector<AircraftReport> reports =
            ArchivedReports(**archive, range, unnamed, error);
        ASSERT_FALSE(error);
        std::string expected = ReportsGeoJson(reports, BuildTracks(reports, kDefaultTrackGapS));
        // The altitude scale goes between the collection's type and its features.
        const std::size_t scale_end = text.find("\"features\":[");
        ASSERT_NE(scale_end, std::string::npos);
        expected.insert(kGeoJsonCollectionStart.size(),
                        text.substr(kGeoJsonCollectionStart.size(),
                                    scale_end - kGeoJsonCollectionStart.size()));
        EXPECT_EQ(text, expected);
    }
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// The sun-synchronous test set over Munich; pass times are pass_reference.py's (tests/orbit):
// 12:31:35.224-12:38:06.256 (3.92 deg), 14:03:46.510-14:15:14.979 (56.15 deg),
// 15:38:08.590-15:47:46.856 (13.83 deg) and next 23:15:29.102 on 2026-12-11.
using testing_support::kSunSynchronous;
constexpr std::int64_t kNoon = 1796990400;  // 2026-12-11 12:00:00 UTC

class PassesApiTest : public FileTest {
  protected:
    std::string archive_path() const { return (folder_ / "archive.sqlite").string(); }

    // A beacon of satellite time `time_s`, received live at `received_s` when given.
    void Store(std::int64_t time_s, std::optional<std::int64_t> received_s) {
        auto archive = Archive::Open(archive_path(), OpenMode::ReadWrite);
        ASSERT_TRUE(archive) << archive.Error().Message();
        ArchiveWriter writer(**archive, 100, [] { return kNoon * 1000; });
        FrameRecord record;
        record.Timestamp = DateTimeText(time_s);
        record.PositionTime = DateTimeText(time_s);
        std::optional<std::int64_t> received_ms;
        if (received_s) received_ms = *received_s * 1000;
        ASSERT_FALSE(writer.Add(record, {}, received_s ? "tnc" : "log.txt", received_ms));
        ASSERT_FALSE(writer.Flush());
    }

    ApiSources Sources() {
        ApiSources sources;
        sources.board = &board_;
        sources.archive_path = archive_path();
        sources.clock_ms = [] { return (kNoon + 4 * 3600) * 1000; };  // 16:00
        // The element file is written afresh for each call, into the per-test folder.
        sources.elements_path = Write("sso.tle", kSunSynchronous);
        sources.place = StationPlace{48.1372, 11.5753, 520, 0};
        return sources;
    }

    StationBoard board_;
};

TEST_F(PassesApiTest, GivesTheNextPassesAndThePastOnesWithTheirBeacons) {
    // A live beacon counts in a pass by its received time, not its satellite time: it was received
    // 35 min after noon, inside the first pass.
    Store(kNoon - 7200, kNoon + 35 * 60);  // live, its clock two hours off: the first pass's
    // Its satellite time lies inside the first pass, but it was received after that pass ended, so
    // it counts in none.
    Store(kNoon + 36 * 60, kNoon + 3600);  // live, arrived after the first pass: in none
    // Beacons from a log carry no received time, so their satellite time places them.
    Store(kNoon + 2 * 3600 + 10 * 60, std::nullopt);       // from a log: the second pass's
    Store(kNoon + 2 * 3600 + 15 * 60 + 14, std::nullopt);  // just before its LOS
    Store(kNoon + 2 * 3600 + 15 * 60 + 16, std::nullopt);  // just after
    const WebReply reply =
        AnswerApi("/api/v1/passes",
                  {{"from", "2026-12-11T12:00:00Z"}, {"to", "2026-12-11T16:00:00Z"}}, Sources());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json body = json::parse(reply.body);
    EXPECT_EQ(body["satellite"], "KESTRIN TEST SSO (99901)");
    EXPECT_EQ(body["epoch"], "2026-12-11T12:00:00Z");
    // The epoch is noon and the clock reads four hours later: 4/24 is about 0.167 days, shown as
    // 0.2.
    EXPECT_EQ(body["elements_age_days"], 0.2);
    EXPECT_EQ(body["elements_old"], false);
    ASSERT_FALSE(body["next"].empty());
    EXPECT_EQ(body["next"][0]["aos"], "2026-12-11T23:15:29Z");
    const json& past = body["past"];
    ASSERT_EQ(past.size(), 3U) << reply.body;
    EXPECT_EQ(past[0]["aos"], "2026-12-11T12:31:35Z");
    EXPECT_EQ(past[0]["max_elevation"], 3.92);
    EXPECT_EQ(past[0]["beacons"], 1);
    EXPECT_EQ(past[0]["first_beacon"], "2026-12-11T12:35:00.000Z");
    // The LOS is given to the whole second, so 14.979 s shows as 15.
    EXPECT_EQ(past[1]["los"], "2026-12-11T14:15:15Z");
    EXPECT_EQ(past[1]["beacons"], 2);
    EXPECT_EQ(past[1]["first_beacon"], "2026-12-11T14:10:00.000Z");
    EXPECT_EQ(past[1]["last_beacon"], "2026-12-11T14:15:14.000Z");
    EXPECT_EQ(past[2]["beacons"], 0);
    // A pass without beacons has a null first_beacon.
    EXPECT_TRUE(past[2]["first_beacon"].is_null());
}

TEST_F(PassesApiTest, IsAbsentWithoutAnOrbitAndRefusesABadRange) {
    struct Case {
        const char* what;
        std::function<void(ApiSources&)> change;
        QueryItems query;
        int status;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"no elements",
         [](ApiSources& s) { s.elements_path.clear(); },
         {},
         404,
         "this station knows no orbit"},
        {"no place",
         [](ApiSources& s) { s.place.reset(); },
         {},
         404,
         "this station knows no orbit"},
        {"elements not fetched yet",
         [this](ApiSources& s) { s.elements_path = (folder_ / "elements.tle").string(); },
         {},
         404,
         "this station has no usable elements yet"},
        {"a time that is none", [](ApiSources&) {}, {{"from", "yesterday"}}, 400, "from: "},
        {"a range backwards",
         [](ApiSources&) {},
         {{"from", "2026-12-11T14:00:00Z"}, {"to", "2026-12-11T12:00:00Z"}},
         400,
         "the range ends before it begins"},
        // The limits that remain, in the words every endpoint uses.
        {"a range over a year",
         [](ApiSources&) {},
         {{"from", "2025-12-01"}, {"to", "2026-12-11"}},
         400,
         "the range spans more than a year; ask for at most a year at a time"},
        {"a range of too many beacons",
         [](ApiSources& s) { s.most_report_beacons = 1; },
         {{"from", "2026-12-10"}, {"to", "2026-12-11"}},
         400,
         "the range holds 2 beacons; ask for at most 1 at a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the last case stores beacons, so the earlier cases run against an empty archive.
        // Both beacons lie after noon on the day "to" names, so a date-only end takes in that
        // whole day.
        if (c.what == std::string("a range of too many beacons")) {
            Store(kNoon + 600, kNoon + 600);
            Store(kNoon + 700, kNoon + 700);
        }
        ApiSources sources = Sources();
        c.change(sources);
        const WebReply reply = AnswerApi("/api/v1/passes", c.query, sources);
        EXPECT_EQ(reply.status, c.status);
        const json body = json::parse(reply.body);
        EXPECT_TRUE(body["error"].get<std::string>().starts_with(c.error_start)) << reply.body;
        // The station's folders stay its own.
        EXPECT_EQ(reply.body.find(folder_.string()), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrin
