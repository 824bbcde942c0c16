/*
 * Answers the station's read-only web API: AnswerApi routes five exact paths to replies built from
 * ApiSources, which supplies the status board, the archive, the aircraft register, the orbital
 * elements and the station place. Replies that read the archive open a connection of their own
 * through OpenForReading and turn any archive error into a 503. Small replies are built whole as
 * JSON text. History and reports instead return a WebReply whose stream callback owns its state
 * through a shared pointer and appends one piece per call until it returns false. Query problems
 * come back as 400 replies carrying an "error" object, and unknown paths as 404.
 */
#include "web/api.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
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
constexpr std::int64_t kPageReadCacheKib = 1024;

// JSON has no NaN or infinity, so non-finite numbers are written as null; finite ones take the
// shortest text, written into a stack buffer of kNumberTextCapacity bytes.
void AppendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char text[kNumberTextCapacity];
    out.append(text, WriteShortestNumber(number, text));
}

// value_index indexes the catalogue unchecked; every caller passes 0..kValueCount-1 or an index
// found by name in that range.
void WriteColumn(JsonWriter& json, int value_index) {
    const CatalogueEntry& entry = kTelemetryCatalogue[static_cast<std::size_t>(value_index)];
    json.BeginObject()
        .Key("name")
        .String(ValueColumnName(value_index))
        .Key("group")
        .String(GroupCaption(entry.group))
        .Key("caption")
        .String(entry.caption)
        .Key("unit")
        .String(entry.unit)
        .Key("column")
        .Integer(entry.column)
        .Key("row")
        .Integer(entry.row)
        .EndObject();
}

// An empty link state is reported as "disconnected"; any other text is passed through unchanged.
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
    // Reached only for a value outside the three named states.
    return "off";
}

// The pointer points into `query` and is valid only while it lives; null means absent, while a
// present but empty value is still returned.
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

// The refusal is always a 503 carrying only the archive error's reason text.
OpenedArchive OpenForReading(const ApiSources& sources) {
    if (sources.archive_path.empty()) {
        return {nullptr, ErrorReply(503, "this station keeps no archive")};
    }
    // Each request reads through a connection of its own, mostly in one sweep, and closes it:
    // a large page cache would only cost memory, once per request.
    ArchiveOptions options = sources.archive_options;
    // The configured cache can only shrink here: 8192 KiB becomes 1024, while 256 stays 256.
    options.cache_kib = std::min<std::int64_t>(options.cache_kib, kPageReadCacheKib);
    auto opened = Archive::Open(sources.archive_path, OpenMode::ReadOnly, options);
    if (!opened) {
        return {nullptr, ErrorReply(503, "the archive cannot be read: " + opened.Error().reason)};
    }
    // On success the refusal is a default reply; callers test `archive` before reading it.
    return {std::move(*opened), {}};
}

// Every endpoint's refusal of a range too long for it: one status, one wording.
WebReply TooManyBeacons(std::int64_t count, const ApiSources& sources) {
    return ErrorReply(400, "the range holds " + std::to_string(count) +
                               " beacons; ask for at most " +
                               std::to_string(sources.most_report_beacons) + " at a time");
}

WebReply ArchiveFailureReply(const ArchiveError& error) {
    return ErrorReply(503, "the archive cannot be read: " + error.reason);
}

// A range end of the query, as on the command line; `problem` says what is wrong with it.
std::optional<std::int64_t> ReadTimeParameter(const QueryItems& query, std::string_view name,
                                              RangeEnd end, std::string& problem) {
    // An absent or empty parameter gives nullopt with `problem` untouched, meaning an open end. An
    // unparsable one also gives nullopt but sets `problem`, so callers must test `problem`, not
    // the optional.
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
    // Stops at the first bad parameter, so the message names only that one.
    if (!read.problem.empty()) return read;
    read.range.to_s = ReadTimeParameter(query, "to", RangeEnd::To, read.problem);
    if (!read.problem.empty()) return read;
    // Checked only when both ends are given; equal ends are a valid one-second range.
    if (read.range.from_s && read.range.to_s && *read.range.to_s < *read.range.from_s) {
        read.problem = "the range ends before it begins";
    }
    return read;
}

void WriteNewest(JsonWriter& json, const NewestBeacon& newest) {
    json.BeginObject()
        .Key("timestamp")
        .String(newest.record.Timestamp)
        .Key("position_time")
        .String(newest.record.PositionTime)
        .Key("received");
    // The arrival time can be missing, and is then written as null.
    if (newest.received_ms) {
        json.String(IsoDateTimeTextMs(*newest.received_ms));
    } else {
        json.Null();
    }
    json.Key("source").String(newest.source).Key("values").BeginArray();
    for (int i = 0; i < kValueCount; ++i) {
        json.Number(newest.record.Values[static_cast<std::size_t>(i)]);
    }
    // The texts the window's value fields show, so the page shows the same.
    json.EndArray().Key("texts").BeginArray();
    for (int i = 0; i < kValueCount; ++i) {
        json.String(ValueText(i, newest.record.Values[static_cast<std::size_t>(i)]));
    }
    json.EndArray().Key("columns").BeginArray();
    for (int i = 0; i < kValueCount; ++i) WriteColumn(json, i);
    json.EndArray().EndObject();
}

WebReply StatusReply(const ApiSources& sources) {
    // The board is read once and every field below comes from that single copy.
    const StationStatus status = sources.board->Snapshot();
    const std::int64_t now_ms = sources.clock_ms();
    std::string out;
    JsonWriter json(out);
    json.BeginObject()
        .Key("version")
        .String(kProgramVersion)
        .Key("link")
        .BeginObject()
        .Key("state")
        .String(LinkStateName(status))
        .Key("address")
        .String(status.link_address)
        .EndObject()
        .Key("started")
        .String(IsoDateTimeTextMs(status.started_ms))
        .Key("uptime_s")
        .Integer(std::max<std::int64_t>(0, (now_ms - status.started_ms) / 1000))
        .Key("beacons")
        .BeginObject()
        .Key("received")
        .Integer(status.beacons_received)
        .Key("archived")
        .Integer(status.beacons_archived)
        .Key("forwarded")
        .Integer(status.beacons_forwarded)
        .Key("waiting")
        .Integer(status.beacons_waiting)
        .Key("other_frames_ignored")
        .Integer(status.other_frames_ignored)
        .EndObject()
        .Key("archive")
        .String(ArchiveStateName(status.archive));

    // Per server from the archive's queue, which the station's forwarder counts as a whole.
    std::vector<ServerQueueCount> counts;
    // Separates "could not be counted" (written as null) from a count of zero.
    bool counted = false;
    // The archive is opened only when there are servers to report. Failing to open or read it
    // leaves the counts unknown instead of refusing the whole status.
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
    json.Key("servers").BeginArray();
    for (const std::string& server : status.servers) {
        json.BeginObject().Key("name").String(server).Key("waiting");
        if (!counted) {
            json.Null();
        } else {
            // A server missing from the queue counts is waiting for 0; if a name appears twice,
            // the last match wins.
            std::int64_t waiting = 0;
            for (const ServerQueueCount& count : counts) {
                if (count.server == server) waiting = count.waiting;
            }
            json.Integer(waiting);
        }
        json.EndObject();
    }
    json.EndArray().Key("newest");
    if (status.newest) {
        json.String(status.newest->record.Timestamp);
    } else {
        json.Null();
    }
    json.EndObject();
    out += '\n';
    return {200, std::string(kJson), std::move(out)};
}

// The board's newest beacon; before the first one arrives, the one the archive took last.
WebReply LatestReply(const ApiSources& sources) {
    // The archive is consulted only when the board has no beacon yet and the station keeps an
    // archive.
    std::optional<NewestBeacon> newest = sources.board->Snapshot().newest;
    if (!newest && !sources.archive_path.empty()) {
        OpenedArchive opened = OpenForReading(sources);
        if (!opened.archive) return opened.refusal;
        // Returning false stops the visit after the first beacon handed over, the last one added.
        auto error = opened.archive->VisitLastAdded([&](const ArchivedBeacon& beacon) {
            newest = NewestBeacon{beacon.record, beacon.received_ms, beacon.source};
            return false;
        });
        if (error) return ArchiveFailureReply(*error);
    }
    // 404 when neither the board nor the archive has a beacon.
    if (!newest) return ErrorReply(404, "no beacon has been received yet");
    std::string out;
    JsonWriter json(out);
    WriteNewest(json, *newest);
    out += '\n';
    return {200, std::string(kJson), std::move(out)};
}

// The first and the newest timed beacon, for a range left open.
std::optional<ArchiveError> FillOpenEnds(Archive& archive, TimeRange& range) {
    // When both ends are given the archive is not read. An empty archive leaves the open ends
    // open, and callers check for that.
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
    // A value list is required: history has no default columns.
    const std::string* columns = Parameter(query, "columns");
    if (columns == nullptr || columns->empty()) {
        return ErrorReply(400, "columns: name at least one value, as in /api/v1/latest's columns");
    }
    std::string_view names = *columns;
    // Splits on commas. A trailing comma ends the loop with nothing left, while an empty name
    // between two commas is looked up like any other and so is refused.
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        int found = -1;
        // Names repeated in the query give repeated columns, in the order asked.
        for (int i = 0; i < kValueCount; ++i) {
            if (ValueColumnName(i) == name) found = i;
        }
        if (found < 0) {
            // At most 64 characters of the unknown name go back in the message.
            return ErrorReply(400, "columns: " + std::string(name.substr(0, 64)) +
                                       " is no value; the names are those of "
                                       "/api/v1/latest's columns");
        }
        indexes.push_back(found);
    }
    int points = kDefaultHistoryPoints;
    if (const std::string* text = Parameter(query, "points")) {
        // The whole text must be a number: "12x" fails the end check, "0" and "-3" fail the lower
        // bound, and "+5" or an overflowing value fail in from_chars.
        const auto [end, error] =
            std::from_chars(text->data(), text->data() + text->size(), points);
        if (error != std::errc() || end != text->data() + text->size() || points < 1) {
            return ErrorReply(
                400, "points: give a whole number from 1 to " + std::to_string(kMostHistoryPoints));
        }
        // Too large gets its own message, telling the limit.
        if (points > kMostHistoryPoints) {
            return ErrorReply(400, "points: ask for at most " + std::to_string(kMostHistoryPoints) +
                                       " at a time");
        }
    }
    RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);

    // History needs the archive; without one the refusal is a 503.
    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    if (auto error = FillOpenEnds(*opened.archive, read.range)) return ArchiveFailureReply(*error);
    // The rows go out a few hundred at a time, as the client takes them.
    struct Rows {
        // `head` is declared before `json` because json's initializer binds to it. Swapping the
        // two would bind the writer to a string not yet constructed.
        std::string head;
        JsonWriter json{head};
        Envelope envelope;
        std::int64_t from_s = 0;
        double column_s = 0;
        std::size_t next = 0;
    };
    // Shared, so the stream callback below keeps the writer and the envelope alive after this
    // function returns.
    const auto rows = std::make_shared<Rows>();
    JsonWriter& json = rows->json;
    json.BeginObject().Key("columns").BeginArray();
    for (const int index : indexes) WriteColumn(json, index);
    json.EndArray();
    // An end still open after FillOpenEnds means the archive has no timed beacon. The reply is
    // then written whole, with empty rows.
    if (!read.range.from_s || !read.range.to_s) {
        json.Key("from").Null().Key("to").Null().Key("points").Integer(0).Key("beacons");
        json.Integer(0).Key("rows").BeginArray().EndArray().EndObject();
        rows->head += '\n';
        return {200, std::string(kJson), std::move(rows->head)};
    }
    const std::int64_t from_s = *read.range.from_s;
    // FillOpenEnds can take `to` from the archive when only `from` was given. If `from` lies after
    // the newest beacon, that `to` is earlier than `from`, and the clamp makes the range a single
    // second.
    const std::int64_t to_s = std::max(*read.range.to_s, from_s);
    auto envelope = opened.archive->QueryEnvelope(from_s, to_s, indexes, points);
    if (!envelope) return ArchiveFailureReply(envelope.Error());
    std::int64_t total = 0;
    for (const std::int64_t beacons : envelope->beacons) total += beacons;
    json.Key("from").String(IsoDateTimeText(from_s)).Key("to").String(IsoDateTimeText(to_s));
    json.Key("from_unix").Integer(from_s).Key("to_unix").Integer(to_s);
    json.Key("points").Integer(points).Key("beacons").Integer(total).Key("rows").BeginArray();
    rows->envelope = std::move(*envelope);
    rows->from_s = from_s;
    // The column width in seconds, counting both ends: from 0 to 3599 with 60 points gives 60 s
    // per column.
    rows->column_s = (static_cast<double>(to_s - from_s) + 1) / points;
    // Each call first flushes the head into the piece, then writes at most 256 non-empty columns.
    // Empty columns are skipped without counting toward that 256.
    return {200, std::string(kJson), {}, [rows](std::string& piece) {
                Rows& at = *rows;
                piece += at.head;
                at.head.clear();
                // From here the writer keeps appending into this call's piece.
                at.json.Into(piece);
                const std::size_t columns = at.envelope.beacons.size();
                for (std::size_t written = 0; at.next < columns && written < 256; ++at.next) {
                    const std::size_t column = at.next;
                    if (at.envelope.beacons[column] == 0) continue;
                    ++written;
                    // Each row is stamped at its column's centre: column 0 with 60 s columns gets
                    // from + 30.
                    at.json.Between("\n").BeginObject().Key("time").Number(
                        static_cast<double>(at.from_s) +
                        (static_cast<double>(column) + 0.5) * at.column_s);
                    at.json.Key("beacons").Integer(at.envelope.beacons[column]).Key("min");
                    at.json.BeginArray();
                    for (const auto& series : at.envelope.values) {
                        at.json.Number(series.columns[column].min);
                    }
                    at.json.EndArray().Key("max").BeginArray();
                    for (const auto& series : at.envelope.values) {
                        at.json.Number(series.columns[column].max);
                    }
                    at.json.EndArray().EndObject();
                }
                // True while columns remain; the call that writes the last column also closes the
                // array and the object and reports the end.
                if (at.next < columns) return true;
                at.json.EndArray().EndObject();
                piece += '\n';
                return false;
            }};
}

// The map's altitude scale beside the reports, so the page colours them as the map window does.
void WriteAltitudeScale(std::string& out) {
    const auto colour = [](const Rgb& rgb) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.red, rgb.green, rgb.blue);
        return std::string(text);
    };
    // Writes object members without braces and ends with a comma, so the caller must place it
    // inside an object that is already open.
    out += "\"altitude_scale\":";
    JsonWriter json(out);
    json.BeginArray();
    for (const AltitudeStop& stop : AltitudeColourStops()) {
        json.BeginObject().Key("altitude_ft").Number(stop.altitude_ft);
        json.Key("colour").String(colour(stop.colour)).EndObject();
    }
    json.EndArray();
    out += ",\"unknown_altitude_colour\":";
    AppendJsonString(out, colour(kUnknownAltitudeColour));
    out += ',';
}

// What a track keeps of a report while the collection is written: 32 bytes, none of the
// report's texts, so a whole archive's tracks fit in a few megabytes.
struct TrackPoint {
    // Seconds of the report's position time.
    std::int64_t time_s = 0;
    GeoPoint place;
    std::int32_t address = 0;
    std::uint32_t order = 0;  // in the collection, for equal times
};

// The reports of a range as the map's GeoJSON, read from the archive a stretch of time at a
// time as the client takes the text: the Points as they are read, then the tracks, whose
// first and last reports' time texts a second reading fetches. The same text as
// ReportsGeoJson of the whole range, with the altitude scale.
class ReportStream {
  public:
    // Timed reading begins at the range's first second. Room for one point per counted beacon is
    // made up front; a negative count reserves nothing.
    ReportStream(std::unique_ptr<Archive> archive, std::optional<TimeBounds> timed, bool untimed,
                 const AircraftRegister* aircraft_register, std::int64_t beacons)
        : archive_(std::move(archive)),
          timed_(timed),
          untimed_(untimed),
          register_(aircraft_register),
          next_s_(timed ? timed->first_s : 0) {
        points_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, beacons)));
    }

    // One piece of the text; false after the last.
    bool Write(std::string& piece) {
        // The head is written once, on the first call. Without a timed range the stream goes
        // straight to the untimed reports.
        if (stage_ == Stage::Head) {
            piece += kGeoJsonCollectionStart;
            WriteAltitudeScale(piece);
            piece += kGeoJsonFeaturesStart;
            stage_ = timed_ ? Stage::Timed : Stage::Untimed;
        }
        // Fills the piece until it reaches 64 KiB. A timed stretch is always written whole, so a
        // piece can overrun that size.
        while (piece.size() < kPieceBytes && stage_ != Stage::Done) {
            switch (stage_) {
                case Stage::Timed:
                    ReadTimedStretch(piece);
                    break;
                case Stage::Untimed:
                    // The untimed stage always moves on to the tracks and finds them, whether or
                    // not untimed reports were read.
                    if (untimed_)
                        Read({}, true, [&](const AircraftReport& report) { Add(piece, report); });
                    stage_ = Stage::Tracks;
                    FindTracks();
                    break;
                case Stage::Tracks:
                    WriteTracks(piece);
                    break;
                default:
                    break;
            }
        }
        // False only once the closing text has been written.
        return stage_ != Stage::Done;
    }

  private:
    enum class Stage { Head, Timed, Untimed, Tracks, Done };
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // The reports of `range` (only the untimed ones of the whole archive with `untimed`), in
    // the archive's order, each as the map takes it.
    void Read(const TimeRange& range, bool untimed,
              const std::function<void(const AircraftReport&)>& take) {
        // In untimed mode the range is empty and every report with a satellite time is skipped.
        // Names come from the given register, or from the empty `unnamed_` one when there is none.
        const auto error = archive_->VisitAdsbReports(range, [&](const AdsbReport& archived) {
            if (untimed && archived.satellite_time_s) return true;
            take(ReportOf(archived, register_ != nullptr ? *register_ : unnamed_));
            return true;
        });
        // The head is sent: a failure can only cut the answer off.
        if (error) throw std::runtime_error(error->reason);
    }

    // Without a register, or for an address it lacks, the report keeps its own registration and
    // type.
    void Name(AircraftReport& report) const {
        if (register_ == nullptr) return;
        if (const RegisterEntry* entry = register_->LookupAircraft(report.address)) {
            report.registration = entry->registration;
            report.type = entry->type;
        }
    }

    // The next stretch of satellite time, longer while stretches hold few reports.
    void ReadTimedStretch(std::string& piece) {
        // Compares against last_s - stretch_s_ + 1 instead of adding to next_s_, so no sum passes
        // last_s. With next 0, stretch 3600 and last 10000 the stretch ends at 3599; with next
        // 9000 it ends at 10000.
        const std::int64_t last_s = timed_->last_s;
        const std::int64_t to_s =
            next_s_ > last_s - stretch_s_ + 1 ? last_s : next_s_ + stretch_s_ - 1;
        std::size_t reports = 0;
        Read({next_s_, to_s}, false, [&](const AircraftReport& report) {
            ++reports;
            Add(piece, report);
        });
        // About 500 reports a stretch: a piece of some 100 kB.
        if (reports < 250 && stretch_s_ < (std::int64_t{1} << 40)) stretch_s_ *= 2;
        // A stretch holding 100 reports doubles 3600 to 7200; one holding 1200 halves it to 1800.
        // The width never drops below 1 s and stops doubling at 2^40 s.
        if (reports > 1000 && stretch_s_ > 1) stretch_s_ /= 2;
        // The stretch reaching last_s ends the timed stage.
        if (to_s >= last_s) {
            stage_ = Stage::Untimed;
        } else {
            next_s_ = to_s + 1;
        }
    }

    // Reports without a position are left out entirely. Every positioned one becomes a Point, but
    // only those with a position time are kept for tracks, numbered in read order.
    void Add(std::string& piece, const AircraftReport& report) {
        const std::optional<GeoPoint> place = ReportedPosition(report);
        if (!place) return;
        piece += GeoJsonFeatureSeparator(first_feature_);
        first_feature_ = false;
        AppendReportFeature(piece, report, *place);
        if (report.position_time_s) {
            points_.push_back({*report.position_time_s, *place, report.address,
                               static_cast<std::uint32_t>(points_.size())});
        }
    }

    // Tracks as BuildTracks makes them: by address and time, equal times in the order read,
    // joined while the gap is short; each a stretch of the sorted points.
    void FindTracks() {
        // Sorting by read order last makes equal times keep the order they were read.
        std::sort(points_.begin(), points_.end(), [](const TrackPoint& a, const TrackPoint& b) {
            if (a.address != b.address) return a.address < b.address;
            if (a.time_s != b.time_s) return a.time_s < b.time_s;
            return a.order < b.order;
        });
        std::size_t begin = 0;
        // Running to i == size closes the last run. Runs of one point make no track, so for A@0,
        // A@60, B@10 only A's two points form one, provided JoinsTrack accepts the 60 s gap.
        for (std::size_t i = 1; i <= points_.size(); ++i) {
            const bool joined =
                i < points_.size() && points_[i].address == points_[i - 1].address &&
                JoinsTrack(points_[i - 1].time_s, points_[i].time_s, kDefaultTrackGapS);
            if (joined) continue;
            if (i - begin >= 2) tracks_.push_back({begin, i});
            begin = i;
        }
        if (tracks_.empty()) return;
        // The time texts of each track's first and last report, by their order.
        std::vector<std::uint32_t> wanted;
        for (const auto& [first, end] : tracks_) {
            wanted.push_back(points_[first].order);
            wanted.push_back(points_[end - 1].order);
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // This second reading must advance `order` for exactly the reports Add kept, in the same
        // reading order; otherwise the texts attach to the wrong points.
        std::uint32_t order = 0;
        const auto pick = [&](const AircraftReport& report) {
            if (!report.position_time_s || !HasPosition(report)) return;
            if (std::binary_search(wanted.begin(), wanted.end(), order)) {
                texts_.emplace(order, report.position_time_text);
            }
            ++order;
        };
        // Same order as the first reading: the timed range, then the untimed reports.
        if (timed_) Read({timed_->first_s, timed_->last_s}, false, pick);
        if (untimed_) Read({}, true, pick);
    }

    void WriteTracks(std::string& piece) {
        std::vector<GeoPoint> places;
        // Tracks stop once the piece is full; `places` is reused so each track does not allocate
        // anew.
        while (next_track_ < tracks_.size() && piece.size() < kPieceBytes) {
            const auto [first, end] = tracks_[next_track_++];
            places.clear();
            for (std::size_t i = first; i < end; ++i) places.push_back(points_[i].place);
            piece += GeoJsonFeatureSeparator(first_feature_);
            first_feature_ = false;
            AppendTrackFeature(piece, places, Ends(points_[first]), Ends(points_[end - 1]));
        }
        // With no tracks at all, the first call here writes the end of the collection straight
        // away.
        if (next_track_ == tracks_.size()) {
            piece += kGeoJsonEnd;
            stage_ = Stage::Done;
        }
    }

    // A track's first or last report as its feature names it.
    AircraftReport Ends(const TrackPoint& point) const {
        // Built only from the track point. A report whose time text was not found keeps an empty
        // position_time_text.
        AircraftReport report;
        report.address = point.address;
        report.position_time_s = point.time_s;
        if (const auto text = texts_.find(point.order); text != texts_.end()) {
            report.position_time_text = text->second;
        }
        Name(report);
        return report;
    }

    std::unique_ptr<Archive> archive_;
    const std::optional<TimeBounds> timed_;  // the stretch of satellite time to read
    const bool untimed_;                     // and the reports without a satellite time
    const AircraftRegister* register_;
    // The empty register that Read falls back to when none was given.
    const AircraftRegister unnamed_;
    Stage stage_ = Stage::Head;
    std::int64_t next_s_;
    // The first timed stretch is an hour; ReadTimedStretch then adapts it.
    std::int64_t stretch_s_ = 3600;
    bool first_feature_ = true;
    std::vector<TrackPoint> points_;
    std::vector<std::pair<std::size_t, std::size_t>> tracks_;  // stretches of points_
    std::size_t next_track_ = 0;
    std::map<std::uint32_t, std::string> texts_;
};

// The answer is written as it is read, so its size costs the station nothing: no bound on
// the range is needed.
WebReply ReportsReply(const QueryItems& query, const ApiSources& sources) {
    // Bad range text is a 400; a missing archive is a 503.
    RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);
    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    // Tested before FillOpenEnds fills the ends, so the outcome depends on the range as the query
    // gave it.
    const bool untimed = read.range.IsAll();
    // At most one track point a beacon: room made once, never doubled on the way.
    auto beacons = opened.archive->CountBeacons(read.range);
    // Counting the range before its ends are filled covers open ranges in full.
    if (!beacons) return ArchiveFailureReply(beacons.Error());
    if (auto error = FillOpenEnds(*opened.archive, read.range)) return ArchiveFailureReply(*error);
    std::optional<TimeBounds> timed;
    // No timed stretch when the archive is empty, or when a given `from` lies after the newest
    // beacon.
    if (read.range.from_s && read.range.to_s && *read.range.from_s <= *read.range.to_s) {
        timed = TimeBounds{*read.range.from_s, *read.range.to_s};
    }
    auto stream = std::make_shared<ReportStream>(std::move(opened.archive), timed, untimed,
                                                 sources.aircraft_register, *beacons);
    // The shared stream keeps the archive connection open across calls, until the reply is
    // dropped.
    return {200, "application/geo+json", {}, [stream](std::string& piece) {
                return stream->Write(piece);
            }};
}

// How far a live beacon's satellite time may stray from its arrival and still be found for
// its pass: the archive is read by satellite time, a pass's beacons by arrival.
constexpr std::int64_t kPassSearchMarginS = 86400;

// Milliseconds, from the arrival time or from the satellite time.
struct PassBeacons {
    std::int64_t count = 0;
    std::optional<std::int64_t> first_ms;
    std::optional<std::int64_t> last_ms;
};

// A pass's keys and its beacons: how many, the first and the last.
void AppendPastPass(std::string& out, const Pass& pass, const PassBeacons& beacons) {
    // The last character of PassJson's text, its closing brace, is dropped so the beacon keys can
    // go inside the same object; the brace is put back at the end.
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
    // Counts always match the passes one to one, so without an archive the caller still indexes
    // them and writes zero beacons and nulls.
    counts.assign(passes.size(), {});
    if (passes.empty() || sources.archive_path.empty()) return std::nullopt;
    OpenedArchive opened = OpenForReading(sources);
    if (!opened.archive) return opened.refusal;
    // Widened by a day on each side because the archive is searched by satellite time while live
    // beacons are matched by arrival.
    const TimeRange range{static_cast<std::int64_t>(passes.front().aos_s) - kPassSearchMarginS,
                          static_cast<std::int64_t>(passes.back().los_s) + kPassSearchMarginS};
    auto count = opened.archive->CountBeacons(range);
    if (!count) return ArchiveFailureReply(count.Error());
    // Refuses rather than reading more beacons than the station allows per request.
    if (*count > sources.most_report_beacons) return TooManyBeacons(*count, sources);
    const auto visit = [&](const ArchivedBeacon& beacon) {
        // Arrival time if there is one, otherwise satellite time in ms; a beacon with neither is
        // skipped.
        std::int64_t time_ms = 0;
        if (beacon.received_ms) {
            time_ms = *beacon.received_ms;
        } else if (beacon.satellite_time_s) {
            time_ms = *beacon.satellite_time_s * 1000;
        } else {
            return true;
        }
        const double time_s = static_cast<double>(time_ms) / 1000;
        // Finds the first pass ending at or after the time; the time counts only if it is also at
        // or after that pass's start. With passes 100..200 and 300..400, time 250 finds the second
        // pass but is skipped.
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
    // 404 without both elements and a place, since no pass can be found.
    if (sources.elements_path.empty() || !sources.place) {
        return ErrorReply(404,
                          "this station knows no orbit: it needs elements (TLE_FILE, "
                          "TLE_URL or --tle) and its place (LATITUDE, LONGITUDE)");
    }
    const RangeQuery read = ReadRange(query);
    if (!read.problem.empty()) return ErrorReply(400, read.problem);
    // The elements file is read again on every request.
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
    // The default range is the kDefaultPastPassS seconds ending now, both ends included.
    const std::int64_t to_s = read.range.to_s.value_or(now_s);
    const std::int64_t from_s = read.range.from_s.value_or(to_s - kDefaultPastPassS + 1);
    if (to_s < from_s) return ErrorReply(400, "the range ends before it begins");
    // At most 366 days.
    if (to_s - from_s > 366 * 86400) {
        return ErrorReply(400,
                          "the range spans more than a year; ask for at most a year at a time");
    }

    // Upcoming passes always start at now, whatever range was asked for.
    const PassSearch next = FindPasses(model, station, static_cast<double>(now_s),
                                       static_cast<double>(now_s) + kNextPassDays * 86400);
    const PassSearch past =
        FindPasses(model, station, static_cast<double>(from_s), static_cast<double>(to_s));
    std::vector<PassBeacons> counts;
    // A refusal from the counting, whether no archive, an archive error or too many beacons,
    // replaces the whole reply.
    if (std::optional<WebReply> refusal = CountPassBeacons(past.passes, sources, counts)) {
        return *refusal;
    }

    std::string out = "{\"satellite\":";
    AppendJsonString(out, ElementsName(elements));
    out += ",\"epoch\":";
    AppendJsonString(out, PassTimeIso(elements.EpochUnixSeconds()));
    out += ",\"elements_age_days\":";
    // Rounded to one decimal: 3.14 days becomes 3.1.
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
    // A newline before each pass and a comma between them, so every pass stands on its own line.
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

// Calls the stream until it returns false, gathering every piece into one body; a reply without a
// stream returns its body as it is.
std::string WholeBody(const WebReply& reply) {
    if (!reply.stream) return reply.body;
    std::string body;
    while (reply.stream(body)) {
    }
    return body;
}

// The body is {"error": text} followed by a newline, with the given status.
WebReply ErrorReply(int status, std::string_view text) {
    std::string body;
    JsonWriter(body).BeginObject().Key("error").String(text).EndObject();
    body += '\n';
    return {status, std::string(kJson), std::move(body)};
}

// Paths must match exactly; status and latest ignore the query.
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
