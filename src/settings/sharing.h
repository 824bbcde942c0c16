#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

// Sharing received frames with the telemetry servers of the community that take the Simple
// Downlink Share Convention (SiDS): the sharing settings checked and turned into values, and
// the form that each reception is posted as.
namespace kestrin {

// One telemetry server. The forward queue and every log line know it by `name`, its URL
// without a user and password, so that a password reaches neither the archive (which other
// programs read) nor the journal. Changing only the password keeps the server's queue.
struct SidsServer {
    std::string url;   // as given
    std::string name;  // scheme and host in lower case, no user and password
    // From the URL, percent-decoded, for basic authentication; both empty when it has none.
    std::string user;
    std::string password;

    bool HasCredentials() const { return !user.empty() || !password.empty(); }
};

// The URL without its user and password, for a log line or a message.
std::string WithoutCredentials(std::string_view url);

// The server a URL names; none unless it is an http or https URL with a host.
std::optional<SidsServer> ParseSidsUrl(std::string_view url);

// What every request of this station carries besides the frame.
struct SidsStation {
    std::int64_t norad_id = 0;
    std::string callsign;  // printable ASCII without blanks
    double latitude_deg = 0;
    double longitude_deg = 0;
};

struct SharingSettings {
    std::vector<SidsServer> servers;  // none: sharing is off
    SidsStation station;
    int max_age_days = kDefaultSidsMaxAgeDays;

    bool On() const { return !servers.empty(); }
    bool HoldsCredentials() const;
    // The servers' names, the list each reception is queued for.
    std::vector<std::string> ServerNames() const;
};

// The setting a problem is about, so that a dialog can point at its field.
enum class SharingField { Urls, NoradId, Callsign, Latitude, Longitude, Archive };

struct SharingProblem {
    SharingField field;
    std::string message;  // a plain sentence without the key's name, for the window as well
};

struct SharingCheck {
    SharingSettings sharing;               // meaningful only without problems
    std::vector<SharingProblem> problems;  // every wrong setting, in the order of the fields
};

// Checks the sharing settings and gives their values. A value that is given must be right
// whether or not sharing is on; with at least one URL, NORAD_ID, CALLSIGN, LATITUDE and
// LONGITUDE must be given and the archive must be on, since the queue lives in it. A URL
// given twice (also with different passwords) is one server, with the first one's password.
// Degrees are decimal numbers ("-33.86", "+151.2") or unsigned ones with a hemisphere letter
// in either case ("33.86S", "151.2 E").
SharingCheck CheckSharing(const Settings& settings);

// What CheckSharing finds wrong with one value given alone (for Urls the blank-separated
// list), as sentences; none for a right or empty value. Whether sharing has all it needs is
// not this value's problem.
std::optional<std::string> SharingValueProblem(SharingField field, std::string_view value);

// The latitude and longitude as the form carries them: degrees with four decimals (about
// 11 m, as a station's place is known) and the hemisphere letter, "48.1372N", "11.5753E",
// "33.8600S"; a value that rounds to zero is "0.0000N" / "0.0000E".
std::string SidsLatitudeText(double latitude_deg);
std::string SidsLongitudeText(double longitude_deg);

// The arrival as the form carries it: UTC, ISO 8601 with milliseconds, "2026-12-13T10:56:02.800Z".
std::string SidsTimestamp(std::int64_t received_ms);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX" with upper-case digits.
std::string FormUrlEncoded(std::string_view text);

inline constexpr std::string_view kSidsContentType = "application/x-www-form-urlencoded";

// The body posted for one reception, fields in this order: noradID, source (the callsign),
// timestamp, frame (`frame` in upper-case hexadecimal: bytes 2..145 of the beacon, without
// the KISS command byte), locator ("longLat"), longitude, latitude, version.
std::string SidsRequestBody(const SidsStation& station, std::span<const std::uint8_t> frame,
                            std::int64_t received_ms, std::string_view version);

// A request as a dry run prints it: the request line with the server's name, the headers
// (a password is never shown), a blank line and the body.
std::string SidsRequestText(const SidsServer& server, std::string_view body);

}  // namespace kestrin
