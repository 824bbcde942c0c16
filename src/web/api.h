#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "adsb/aircraft_register.h"
#include "archive/archive.h"
#include "settings/station_place.h"
#include "web/board.h"

// The station's JSON API under /api/v1/: plain functions from a path and its query to a reply,
// so they are tested without a socket. Each archive read opens its own read-only connection;
// none of them writes.
namespace kestrin {

// Appends the next piece of a body given as it is made to `out`; false once it is whole.
// Called on a server thread, one piece at a time, as the client takes them.
using BodyWriter = std::function<bool(std::string& out)>;

struct WebReply {
    int status = 200;
    std::string content_type;
    std::string body;
    // When set, the body instead: an answer of any size held a piece at a time.
    BodyWriter stream = {};
};

// The body of `reply`, a streamed one written whole.
std::string WholeBody(const WebReply& reply);

// The query's decoded parameters, as the server hands them over.
using QueryItems = std::multimap<std::string, std::string>;

struct ApiSources {
    const StationBoard* board = nullptr;
    std::string archive_path;  // empty: the station keeps no archive
    ArchiveOptions archive_options;
    const AircraftRegister* aircraft_register = nullptr;  // registrations and types; may be null
    std::function<std::int64_t()> clock_ms;
    // A range of more beacons is refused by `reports`, so one request cannot fill the
    // station's memory.
    std::int64_t most_report_beacons = 200000;
    // The orbit for `passes`, read again at each request (a fetch may replace the file);
    // without elements or a place the endpoint is absent.
    std::string elements_path = {};
    std::optional<std::int64_t> norad_id = {};
    std::optional<StationPlace> place = {};
};

inline constexpr double kNextPassDays = 7;
inline constexpr std::int64_t kDefaultPastPassS = 86400;

inline constexpr int kDefaultHistoryPoints = 1000;
inline constexpr int kMostHistoryPoints = 5000;

// The reply to a GET of `path` ("/api/v1/status"); 404 for a path that is no endpoint.
WebReply AnswerApi(std::string_view path, const QueryItems& query, const ApiSources& sources);

// A JSON error: {"error": text}.
WebReply ErrorReply(int status, std::string_view text);

}  // namespace kestrin
