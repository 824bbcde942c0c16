#include "web/api.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "adsb/aircraft_report.h"
#include "archive/forward_queue.h"
#include "model/catalogue.h"
#include "model/dates.h"
#include "model/json_text.h"
#include "model/numbers.h"
#include "model/version.h"
#include "orbit/pass_text.h"
#include "orbit/passes.h"
#include "orbit/tle.h"
#include "session/archived_reports.h"
#include "session/past_passes.h"

namespace kestrin {

namespace {

constexpr std::string_view kJson = "application/json";

void AppendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char text[kNumberTextCapacity];
    out.append(text, WriteShortestNumber(number, text));
}

void AppendInteger(std::string& out, std::int64_t number) {
    out += std::to_string(number);
}

void AppendColumn(std::string& out, int value_index) {
    const CatalogueEntry& entry = kTelemetryCatalogue[static_cast<std::size_t>(value_index)];
    out += "{\"name\":";
    AppendJsonString(out, ValueColumnName(value_index));
    out += ",\"group\":";
    AppendJsonString(out, GroupCaption(entry.group));
    out += ",\"caption\":";
    AppendJsonString(out, entry.caption);
    out += ",\"unit\":";
    AppendJsonString(out, entry.unit);
    out += ",\"column\":" + std::to_string(entry.column) + ",\"row\":" + std::to_string(entry.row);
    out += '}';
}

std::string LinkStateName(const StationStatus& status) {
    return status.link_state.empty() ? "disconnected" : status.link_state;
}

std::string_view ArchiveStateName(ArchiveState state) {
    switch (state) {
        case ArchiveState::Off:
            return "off";
        case ArchiveState::Working:
            return "working";
        case ArchiveState::Failing:
            return "failing";
    }
    return "off";
}

const std::string* Parameter(const QueryItems& query, std::string_view name) {
    const auto found = query.find(std::string(name));
    return found == query.end() ? nullptr : &found->second;
}

// The archive for one request, read-only, or the reply that says why there is none. The
// error's path is left out: it names the station's folders.
struct OpenedArchive {
    std::unique_ptr<Archive> archive;
    WebReply refusal;
};

OpenedArchive OpenForReading(const ApiSources& sources) {
    if (sources.archive_path.empty()) {
        return {nullptr, ErrorReply(503, "this station keeps no archive")};
    }
    auto opened = Archive::Open(sources.archive_path, OpenMode::ReadOnly, sources.archive_options);
    if (!opened) {
        return {nullptr, ErrorReply(503, "the archive cannot be read: " + opened.Error().reason)};
    }
    return {std::move(*opened), {}};
}

WebReply ArchiveFailureReply(const ArchiveError& error) {
    return ErrorReply(503, "the archive cannot be read: " + error.reason);
}

// A range end of the query, as on the command line; `problem` says what is wrong with it.
std::optional<std::int64_t> ReadTimeParameter(const QueryItems& query, std::string_view name,
                                              RangeEnd end, std::string& problem) {
    const std::string* text = Parameter(query, name);
    if (text == nullptr || text->empty()) return std::nullopt;
    const std::optional<std::int64_t> time_s = ParseRangeTime(*text, end);
    if (!time_s) {
        problem =
            std::string(name) + ": give a UTC time as 2026-12-13T10:00:00Z or a date as 2026-12-13";
    }
    return time_s;
}

struct RangeQuery {
    TimeRange range;
    std::string problem;
};

RangeQuery ReadRange(const QueryItems& query) {
    RangeQuery read;
    read.range.from_s = ReadTimeParameter(query, "from", RangeEnd::From, read.problem);
    if (!read.problem.empty()) return read;
    read.range.to_s = ReadTimeParameter(query, "to", RangeEnd::To, read.problem);
    if (!read.problem.empty()) return read;
    if (read.range.from_s && read.range.to_s && *read.range.to_s < *read.range.from_s) {
        read.problem = "the range ends before it begins";
    }
    return read;
}

void AppendNewest(std::string& out, const NewestBeacon& newest) {
    out += "{\"timestamp\":";
    AppendJsonString(out, newest.record.Timestamp);
    out += ",\"position_time\":";
    AppendJsonString(out, newest.record.PositionTime);
    out += ",\"received\":";
    if (newest.received_ms) {
        AppendJsonString(out, IsoDateTimeTextMs(*newest.received_ms));
    } else {
        out += "null";
    }
    out += ",\"source\":";
    AppendJsonString(out, newest.source);
    out += ",\"values\":[";
    for (int i = 0; i < kValueCount; ++i) {
        if (i > 0) out += ',';
        AppendNumber(out, newest.record.Values[static_cast<std::size_t>(i)]);
    }
    // The texts the window's value fields show, so the page shows the same.
    out += "],\"texts\":[";
    for (int i = 0; i < kValueCount; ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, ValueText(i, newest.record.Values[static_cast<std::size_t>(i)]));
    }
    out += "],\"columns\":[";
    for (int i = 0; i < kValueCount; ++i) {
        if (i > 0) out += ',';
        AppendColumn(out, i);
    }
    out += "]}";
}

WebReply StatusReply(const ApiSources& sources) {
    const StationStatus status = sources.board->Snapshot();
    const std::int64_t now_ms = sources.clock_ms();
    std::string out = "{\"version\":";
    AppendJsonString(out, kProgramVersion);
    out += ",\"link\":{\"state\":";
    AppendJsonString(out, LinkStateName(status));
    out += ",\"address\":";
    AppendJsonString(out, status.link_address);
    out += "},\"started\":";
    AppendJsonString(out, IsoDateTimeTextMs(status.started_ms));
    out += ",\"uptime_s\":";
    AppendInteger(out, std::max<std::int64_t>(0, (now_ms - status.started_ms) / 1000));
    out += ",\"beacons\":{\"received\":";
    AppendInteger(out, status.beacons_received);
    out += ",\"archived\":";
    AppendInteger(out, status.beacons_archived);
    out += ",\"forwarded\":";
    AppendInteger(out, status.beacons_forwarded);
    out += ",\"waiting\":";
    AppendInteger(out, status.beacons_waiting);
    out += ",\"other_frames_ignored\":";
    AppendInteger(out, status.other_frames_ignored);
    out += "},\"archive\":";
    AppendJsonString(out, ArchiveStateName(status.archive));

    // Per server from the archive's queue, which the station's forwarder counts as a whole.
    std::vector<ServerQueueCount> counts;
    bool counted = false;
    if (!status.servers.empty() && !sources.archive_path.empty()) {
        OpenedArchive opened = OpenForReading(sources);
        if (opened.archive) {
            ForwardQueue queue(*opened.archive);
            if (auto read = queue.WaitingCounts()) {
                counts = std::move(*read);
                counted = true;
            }
        }
    }
    out += ",\"servers\":[";
    for (std::size_t i = 0; i < status.servers.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":";
        AppendJsonString(out, status.servers[i]);
        out += ",\"waiting\":";
        if (!counted) {
            out += "null";
        } else {
            std::int64_t waiting = 0;
            for (const ServerQueueCount& count : counts) {
                if (count.server == status.servers[i]) waiting = count.waiting;
            }
            AppendInteger(out, waiting);
        }
        out += '}';
    }
    out += "],\"newest\":";
    if (status.newest) {
        AppendJsonString(out, status.newest->record.Timestamp);
    } else {
        out += "null";
    }
    out += "}\n";
    return {200, std::string(kJson), std::move(out)};
}

// The board's newest beacon; before the first one arrives, the one the archive took last.
WebReply LatestReply(const ApiSources& sources) {
    std::optional<NewestBeacon> newest = sources.board->Snapshot().newest;
    if (!newest && !sources.archive_path.empty()) {
        OpenedArchive opened = OpenForReading(sources);
        if (!opened.archive) return opened.refusal;
        auto error = opened.archive->VisitLastAdded([&](const ArchivedBeacon& beacon) {
            newest = NewestBeacon{beacon.record, beacon.received_ms, beacon.source};
            return false;
        });
        if (error) return ArchiveFailureReply(*error);
    }
    if (!newest) return ErrorReply(404, "no beacon has been received yet");
    std::string out;
    AppendNewest(out, *newest);
    out += '\n';
    return {200, std::string(kJson), std::move(out)};
}

// The first and the newest timed beacon, for a range left open.
std::optional<ArchiveError> FillOpenEnds(Archive& archive, TimeRange& range) {
    if (range.from_s && range.to_s) return std::nullopt;
    auto bounds = archive.Bounds();
    if (!bounds) return bounds.Error();
    if (*bounds) {
        if (!range.from_s) range.from_s = (*bounds)->first_s;
        if (!range.to_s) range.to_s = (*bounds)->last_s;
    }
    return std::nullopt;
}

WebReply HistoryReply(const QueryItems& query, const ApiSources& sources) {
    std::vector<int> indexes;
    const std::string* columns = Parameter(query, "columns");
    if (columns == nullptr || columns->empty()) {
        return ErrorReply(400, "columns: name at least one value, as in /api/v1/latest's columns");
    }
    std::string_view names = *columns;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        int found = -1;
        for (int i = 0; i < kValueCount; ++i) {
            if (ValueColumnName(i) == name) found = i;
        }
        if (found < 0) {
            return ErrorReply(400, "columns: " + std::string(name.substr(0, 64)) +
                                       " is no value; the names are those of "
                                       "/api/v1/latest's columns");
        }
        indexes.push_back(found);
    }
    int points = kDefaultHistoryPoints;
    if (const std::string* text = Parameter(query, "points")) {
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), points);
        if (error != std::errc() || end != text->data() + text->size() || points < 1 ||
            points > kMostHistoryPoints) {
            return ErrorReply(
                400, "points: give a whole number from 1 to " + std::to_string(kMostHistoryPoints));
        }
    }
    RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);

    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    if (auto error = FillOpenEnds(*opened.archive, read.range)) return ArchiveFailureReply(*error);
    std::string out = "{\"columns\":[";
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (i > 0) out += ',';
        AppendColumn(out, indexes[i]);
    }
    out += ']';
    if (!read.range.from_s || !read.range.to_s) {
        out += ",\"from\":null,\"to\":null,\"points\":0,\"beacons\":0,\"rows\":[]}\n";
        return {200, std::string(kJson), std::move(out)};
    }
    const std::int64_t from_s = *read.range.from_s;
    const std::int64_t to_s = std::max(*read.range.to_s, from_s);
    auto envelope = opened.archive->QueryEnvelope(from_s, to_s, indexes, points);
    if (!envelope) return ArchiveFailureReply(envelope.Error());
    std::int64_t total = 0;
    for (const std::int64_t beacons : envelope->beacons) total += beacons;
    out += ",\"from\":";
    AppendJsonString(out, IsoDateTimeText(from_s));
    out += ",\"to\":";
    AppendJsonString(out, IsoDateTimeText(to_s));
    out += ",\"from_unix\":" + std::to_string(from_s) + ",\"to_unix\":" + std::to_string(to_s);
    out += ",\"points\":" + std::to_string(points) + ",\"beacons\":" + std::to_string(total);
    out += ",\"rows\":[";
    const double column_s = (static_cast<double>(to_s - from_s) + 1) / points;
    bool first = true;
    for (std::size_t column = 0; column < envelope->beacons.size(); ++column) {
        if (envelope->beacons[column] == 0) continue;
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"time\":";
        AppendNumber(out,
                     static_cast<double>(from_s) + (static_cast<double>(column) + 0.5) * column_s);
        out += ",\"beacons\":" + std::to_string(envelope->beacons[column]) + ",\"min\":[";
        for (std::size_t series = 0; series < envelope->values.size(); ++series) {
            if (series > 0) out += ',';
            AppendNumber(out, envelope->values[series].columns[column].min);
        }
        out += "],\"max\":[";
        for (std::size_t series = 0; series < envelope->values.size(); ++series) {
            if (series > 0) out += ',';
            AppendNumber(out, envelope->values[series].columns[column].max);
        }
        out += "]}";
    }
    out += "]}\n";
    return {200, std::string(kJson), std::move(out)};
}

// The map's altitude scale beside the reports, so the page colours them as the map window does.
std::string AltitudeScaleJson() {
    const auto colour = [](const Rgb& rgb) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red, rgb.green, rgb.blue);
        return JsonString(text);
    };
    std::string out = "\"altitude_scale\":[";
    bool first = true;
    for (const AltitudeStop& stop : AltitudeColourStops()) {
        if (!first) out += ',';
        first = false;
        out += "{\"altitude_ft\":";
        AppendNumber(out, stop.altitude_ft);
        out += ",\"colour\":" + colour(stop.colour) + '}';
    }
    out += "],\"unknown_altitude_colour\":" + colour(kUnknownAltitudeColour) + ',';
    return out;
}

WebReply ReportsReply(const QueryItems& query, const ApiSources& sources) {
    const RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);
    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    auto count = opened.archive->CountBeacons(read.range);
    if (!count) return ArchiveFailureReply(count.Error());
    if (*count > sources.most_report_beacons) {
        return ErrorReply(400, "the range holds " + std::to_string(*count) +
                                   " beacons; ask for at most " +
                                   std::to_string(sources.most_report_beacons) + " at a time");
    }
    const AircraftRegister unnamed;
    std::optional<ArchiveError> error;
    const std::vector<AircraftReport> reports = ArchivedReports(
        *opened.archive, read.range,
        sources.aircraft_register != nullptr ? *sources.aircraft_register : unnamed, error);
    if (error) return ArchiveFailureReply(*error);
    std::string text = ReportsGeoJson(reports, BuildTracks(reports, kDefaultTrackGapS));
    // A foreign member of the collection, which GeoJSON readers pass over.
    constexpr std::string_view kHead = "{\"type\":\"FeatureCollection\",";
    if (text.starts_with(kHead)) text.insert(kHead.size(), AltitudeScaleJson());
    return {200, "application/geo+json", std::move(text)};
}

// How far a live beacon's satellite time may stray from its arrival and still be found for
// its pass: the archive is read by satellite time, a pass's beacons by arrival.
constexpr std::int64_t kPassSearchMarginS = 86400;

struct PassBeacons {
    std::int64_t count = 0;
    std::optional<std::int64_t> first_ms;
    std::optional<std::int64_t> last_ms;
};

// A pass's keys and its beacons: how many, the first and the last.
void AppendPastPass(std::string& out, const Pass& pass, const PassBeacons& beacons) {
    std::string text = PassJson(pass);
    text.pop_back();
    out += text + ", \"beacons\": " + std::to_string(beacons.count) + ", \"first_beacon\": ";
    if (beacons.first_ms) {
        AppendJsonString(out, IsoDateTimeTextMs(*beacons.first_ms));
    } else {
        out += "null";
    }
    out += ", \"last_beacon\": ";
    if (beacons.last_ms) {
        AppendJsonString(out, IsoDateTimeTextMs(*beacons.last_ms));
    } else {
        out += "null";
    }
    out += '}';
}

// The beacons of each pass: live ones by their arrival, others by their satellite time.
std::optional<WebReply> CountPassBeacons(const std::vector<Pass>& passes, const ApiSources& sources,
                                         std::vector<PassBeacons>& counts) {
    counts.assign(passes.size(), {});
    if (passes.empty() || sources.archive_path.empty()) return std::nullopt;
    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    const TimeRange range{static_cast<std::int64_t>(passes.front().aos_s) - kPassSearchMarginS,
                          static_cast<std::int64_t>(passes.back().los_s) + kPassSearchMarginS};
    auto count = opened.archive->CountBeacons(range);
    if (!count) return ArchiveFailureReply(count.Error());
    if (*count > sources.most_report_beacons) {
        return ErrorReply(413, "the range holds " + std::to_string(*count) +
                                   " beacons, more than " +
                                   std::to_string(sources.most_report_beacons) +
                                   " at once: choose a shorter one");
    }
    const auto visit = [&](const ArchivedBeacon& beacon) {
        std::int64_t time_ms = 0;
        if (beacon.received_ms) {
            time_ms = *beacon.received_ms;
        } else if (beacon.satellite_time_s) {
            time_ms = *beacon.satellite_time_s * 1000;
        } else {
            return true;
        }
        const double time_s = static_cast<double>(time_ms) / 1000;
        const auto pass = std::lower_bound(
            passes.begin(), passes.end(), time_s,
            [](const Pass& candidate, double time) { return candidate.los_s < time; });
        if (pass == passes.end() || time_s < pass->aos_s) return true;
        PassBeacons& beacons = counts[static_cast<std::size_t>(pass - passes.begin())];
        ++beacons.count;
        beacons.first_ms = std::min(beacons.first_ms.value_or(time_ms), time_ms);
        beacons.last_ms = std::max(beacons.last_ms.value_or(time_ms), time_ms);
        return true;
    };
    if (auto error = opened.archive->VisitBeacons(range, visit)) return ArchiveFailureReply(*error);
    return std::nullopt;
}

// The next passes from now, and the passes of from..to (the last day by default) with the
// beacons received in each.
WebReply PassesReply(const QueryItems& query, const ApiSources& sources) {
    if (sources.elements_path.empty() || !sources.place) {
        return ErrorReply(404,
                          "this station knows no orbit: it needs elements (TLE_FILE, "
                          "TLE_URL or --tle) and its place (LATITUDE, LONGITUDE)");
    }
    const RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);
    const ElementsChoice choice = ReadElementsFile(sources.elements_path, sources.norad_id);
    if (!choice.elements) {
        // The path names the station's folders.
        return ErrorReply(404, "this station has no usable elements yet");
    }
    const Elements& elements = *choice.elements;
    const StationPlace& place = *sources.place;
    const Station station = OrbitStation(place);
    const Sgp4 model(elements);
    const std::int64_t now_s = sources.clock_ms() / 1000;
    const std::int64_t to_s = read.range.to_s.value_or(now_s);
    const std::int64_t from_s = read.range.from_s.value_or(to_s - kDefaultPastPassS + 1);
    if (to_s < from_s) return ErrorReply(400, "the range ends before it begins");
    if (to_s - from_s > 366 * 86400) return ErrorReply(400, "give a range of a year at most");

    const PassSearch next = FindPasses(model, station, static_cast<double>(now_s),
                                       static_cast<double>(now_s) + kNextPassDays * 86400);
    const PassSearch past =
        FindPasses(model, station, static_cast<double>(from_s), static_cast<double>(to_s));
    std::vector<PassBeacons> counts;
    if (std::optional<WebReply> refusal = CountPassBeacons(past.passes, sources, counts)) {
        return *refusal;
    }

    std::string out = "{\"satellite\":";
    AppendJsonString(out, ElementsName(elements));
    out += ",\"epoch\":";
    AppendJsonString(out, PassTimeIso(elements.EpochUnixSeconds()));
    out += ",\"elements_age_days\":";
    AppendNumber(out, std::round(ElementsAgeDays(elements, static_cast<double>(now_s)) * 10) / 10);
    out += ",\"elements_old\":";
    out += OldElementsText(elements, static_cast<double>(now_s)) ? "true" : "false";
    out += ",\"station\":{\"latitude\":";
    AppendNumber(out, place.latitude_deg);
    out += ",\"longitude\":";
    AppendNumber(out, place.longitude_deg);
    out += ",\"altitude_m\":";
    AppendNumber(out, place.altitude_m);
    out += ",\"min_elevation\":";
    AppendNumber(out, place.min_elevation_deg);
    out += "},\"now\":";
    AppendJsonString(out, IsoDateTimeText(now_s));
    out += ",\"next\":[";
    for (std::size_t i = 0; i < next.passes.size(); ++i) {
        out += i > 0 ? ",\n" : "\n";
        out += PassJson(next.passes[i]);
    }
    out += "],\"from\":";
    AppendJsonString(out, IsoDateTimeText(from_s));
    out += ",\"to\":";
    AppendJsonString(out, IsoDateTimeText(to_s));
    out += ",\"past\":[";
    for (std::size_t i = 0; i < past.passes.size(); ++i) {
        out += i > 0 ? ",\n" : "\n";
        AppendPastPass(out, past.passes[i], counts[i]);
    }
    out += "]}\n";
    return {200, std::string(kJson), std::move(out)};
}

}  // namespace

WebReply ErrorReply(int status, std::string_view text) {
    std::string body = "{\"error\":";
    AppendJsonString(body, text);
    body += "}\n";
    return {status, std::string(kJson), std::move(body)};
}

WebReply AnswerApi(std::string_view path, const QueryItems& query, const ApiSources& sources) {
    if (path == "/api/v1/status") return StatusReply(sources);
    if (path == "/api/v1/latest") return LatestReply(sources);
    if (path == "/api/v1/history") return HistoryReply(query, sources);
    if (path == "/api/v1/reports") return ReportsReply(query, sources);
    if (path == "/api/v1/passes") return PassesReply(query, sources);
    return ErrorReply(404,
                      "no such endpoint; there are status, latest, history, reports and passes");
}

}  // namespace kestrin
