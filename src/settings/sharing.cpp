/*
 * Checks the sharing settings and turns them into a SharingSettings value, and builds the SiDS
 * form posted for each reception. CheckSharing parses each URL with ParseSidsUrl, which relies on
 * UserInfoSpan and IsValidHostPort. It merges URLs that give the same server name, then checks the
 * NORAD ID, the callsign and both degrees, collecting problems in field order. SharingValueProblem
 * runs CheckSharing on a Settings that holds only one value and keeps that field's problems.
 * SidsRequestBody joins the fields with FormUrlEncoded and PlaceText, and SidsRequestText renders
 * the same request for a dry run.
 */
#include "settings/sharing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "model/ascii.h"
#include "model/dates.h"
#include "model/numbers.h"
#include "settings/station_place.h"

namespace kestrin {

namespace {

// Bounds the callsign's length in IsCallsign and is also quoted in its problem message.
constexpr std::size_t kLongestCallsign = 32;
// NoradId enforces this bound by refusing more than nine digits; the constant itself only feeds
// the problem message.
constexpr std::int64_t kLargestNoradId = 999999999;  // nine digits, room beyond today's five
// PlaceText pads the remainder to this many digits, so kPlaceScale must stay 10 to this power.
constexpr int kPlaceDecimals = 4;
constexpr std::int64_t kPlaceScale = 10000;

// Plain ASCII mapping, so neither the locale nor bytes above 0x7F affect the result.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Used for the scheme and host, so that servers differing only in letter case get one name.
std::string LowerCased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// Accepts no sign or point, and an empty text is false, so NoradId refuses an empty ID through
// this test.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The port of "host:port" must be a number 1..65535 when the colon is there.
bool IsValidHostPort(std::string_view host_port) {
    // Splits e.g. "[::1]:8080" into host "[::1]" and port "8080", or "example.org:443" into
    // "example.org" and "443"; "example.org" alone has no port and passes.
    std::string_view host = host_port;
    std::string_view port;
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        // close == 1 is "[]", brackets with no address inside.
        if (close == std::string_view::npos || close == 1) return false;
        host = host_port.substr(0, close + 1);
        const std::string_view rest = host_port.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else if (const std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
        if (port.empty()) return false;
    }
    // An IPv6 address goes in brackets, so a colon in a plain host is a mistake.
    if (host.empty() || (host.find(':') != std::string_view::npos && !host.starts_with('['))) {
        return false;
    }
    if (port.empty()) return true;
    // At most five digits keeps from_chars inside int range, so its result needs no error check;
    // "00080" is 80, while "0" and "70000" fail the range test.
    if (!IsDigits(port) || port.size() > 5) return false;
    int number = 0;
    std::from_chars(port.data(), port.data() + port.size(), number);
    return number >= 1 && number <= 65535;
}

// Degrees as a user writes them: "-33.86", "+151.2", or unsigned with a hemisphere letter
// ("33.86S", "151.2 E"); `positive`/`negative` are that letter for the two signs.
std::optional<double> ParseDegrees(std::string_view text, char positive, char negative) {
    // Traces: "151.2 E" ends in 'E', giving sign 1 and text "151.2", so 151.2. "33.86s"
    // upper-cases to 'S', so -33.86. A lone "S" leaves empty text and is refused.
    text = TrimBlanks(text);
    double sign = 1;
    if (!text.empty()) {
        const char last = UpperAscii(text.back());
        if (last == positive || last == negative) {
            sign = last == negative ? -1 : 1;
            text = TrimBlanks(text.substr(0, text.size() - 1));
            // A letter goes with an unsigned number only: "-33S" says two things.
            if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
        }
    }
    // Without a letter the sign stays 1, and ParseDecimalSetting reads any leading "-" or "+"
    // itself.
    const std::optional<double> degrees = ParseDecimalSetting(text);
    if (!degrees) return std::nullopt;
    return sign * *degrees;
}

// Writes `degrees` only for a valid value, so on any problem the caller keeps its earlier value.
// An empty text is a problem only when `required` is set.
void CheckDegrees(const std::string& text, const char* what, double limit, char positive,
                  char negative, SharingField field, bool required, double& degrees,
                  std::vector<SharingProblem>& problems) {
    if (TrimBlanks(text).empty()) {
        if (required)
            problems.push_back({field, std::string("Sharing needs the station's ") + what + "."});
        return;
    }
    const std::optional<double> parsed = ParseDegrees(text, positive, negative);
    if (!parsed) {
        problems.push_back(
            {field, std::string("The ") + what + " \"" + text + "\" is not a number of degrees."});
        return;
    }
    // The negated test also sends a NaN to the problem branch instead of storing it.
    if (!(*parsed >= -limit && *parsed <= limit)) {
        problems.push_back({field, std::string("The ") + what + " " + NumberText(*parsed) +
                                       " is outside -" + NumberText(limit) + ".." +
                                       NumberText(limit) + " degrees."});
        return;
    }
    degrees = *parsed;
}

// Nine digits at most keep the value within kLargestNoradId and int64; "0" or "000" parse to 0 and
// are refused.
std::optional<std::int64_t> NoradId(std::string_view text) {
    if (!IsDigits(text) || text.size() > 9) return std::nullopt;
    std::int64_t id = 0;
    std::from_chars(text.data(), text.data() + text.size(), id);
    if (id < 1) return std::nullopt;
    return id;
}

// Only bytes 0x21..0x7E count, so blanks, control characters and non-ASCII bytes all fail.
bool IsCallsign(std::string_view text) {
    return !text.empty() && text.size() <= kLongestCallsign &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Four decimals and the hemisphere letter, the digits made from a whole number so that no
// locale or rounding of the standard conversions comes in.
std::string PlaceText(double degrees, char positive, char negative) {
    // Trace: -33.86 becomes 338600, so "33" + "." + "8600" + 'S' gives "33.8600S". For 0.05 the
    // scale gives 500, padded to "0500", so "0.0500N".
    const std::int64_t scaled = std::llround(std::fabs(degrees) * kPlaceScale);
    std::string text = std::to_string(scaled / kPlaceScale);
    std::string decimals = std::to_string(scaled % kPlaceScale);
    text += '.';
    // The remainder is below kPlaceScale, so it never has more than kPlaceDecimals digits and the
    // subtraction cannot wrap.
    text.append(static_cast<std::size_t>(kPlaceDecimals) - decimals.size(), '0');
    text += decimals;
    // A small negative value that rounds to 0 gets the positive letter, so "0.0000S" never
    // appears.
    text += degrees < 0 && scaled != 0 ? negative : positive;
    return text;
}

// Where the user and password of a URL are: between the scheme's "://" (or the start) and
// the last "@" before the path.
std::pair<std::size_t, std::size_t> UserInfoSpan(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return {start, start};
    return {start, start + at + 1};
}

}  // namespace

std::string WithoutCredentials(std::string_view url) {
    const auto [start, end] = UserInfoSpan(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(end));
}

std::optional<SidsServer> ParseSidsUrl(std::string_view url) {
    // Any byte up to the blank, or DEL, refuses the URL; bytes above 0x7F pass, since the test
    // casts to unsigned.
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; })) {
        return std::nullopt;
    }
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string scheme = LowerCased(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // The span's end is where the host starts, right after any '@'.
    const auto [user_info_start, host_start] = UserInfoSpan(url);
    const std::size_t host_end = std::min(url.find_first_of("/?#", host_start), url.size());
    const std::string_view host_port = url.substr(host_start, host_end - host_start);
    if (!IsValidHostPort(host_port)) return std::nullopt;

    SidsServer server;
    server.url = url;
    server.name = scheme + "://" + LowerCased(host_port) + std::string(url.substr(host_end));
    if (host_start > user_info_start) {
        // host_start - 1 leaves out the '@'. The first colon splits user from password, so a
        // password may hold colons, and a user info without one is all user.
        const std::string_view user_info =
            url.substr(user_info_start, host_start - 1 - user_info_start);
        const std::size_t colon = user_info.find(':');
        server.user = PercentDecoded(user_info.substr(0, colon));
        if (colon != std::string_view::npos) {
            server.password = PercentDecoded(user_info.substr(colon + 1));
        }
    }
    return server;
}

bool SharingSettings::HoldsCredentials() const {
    return std::any_of(servers.begin(), servers.end(),
                       [](const SidsServer& server) { return server.HasCredentials(); });
}

// Same order as `servers`, i.e. the first appearance of each name in the settings.
std::vector<std::string> SharingSettings::ServerNames() const {
    std::vector<std::string> names;
    names.reserve(servers.size());
    for (const SidsServer& server : servers) names.push_back(server.name);
    return names;
}

SharingCheck CheckSharing(const Settings& settings) {
    SharingCheck check;
    SharingSettings& sharing = check.sharing;
    std::vector<SharingProblem>& problems = check.problems;
    // Copied unchecked; nothing below looks at it.
    sharing.max_age_days = settings.sids_max_age_days;

    for (const std::string& url : settings.sids_urls) {
        std::optional<SidsServer> server = ParseSidsUrl(url);
        if (!server) {
            problems.push_back({SharingField::Urls, "The server address \"" +
                                                        WithoutCredentials(url) +
                                                        "\" is not an http or https URL."});
            continue;
        }
        // Only the first URL with a given name is kept, so its user and password win over later
        // ones.
        const bool known =
            std::any_of(sharing.servers.begin(), sharing.servers.end(),
                        [&](const SidsServer& other) { return other.name == server->name; });
        if (!known) sharing.servers.push_back(std::move(*server));
    }
    // Comes from the raw list, not the parsed servers, so a list of nothing but bad URLs still
    // makes the other fields required.
    const bool on = !settings.sids_urls.empty();

    // An ID is required only when sharing is on, but an ID that is given must be valid either way.
    const std::string_view norad = TrimBlanks(settings.norad_id);
    if (norad.empty()) {
        if (on) {
            problems.push_back({SharingField::NoradId, "Sharing needs the satellite's NORAD ID."});
        }
    } else if (const std::optional<std::int64_t> id = NoradId(norad)) {
        sharing.station.norad_id = *id;
    } else {
        problems.push_back({SharingField::NoradId, "The NORAD ID \"" + std::string(norad) +
                                                       "\" is not a whole number from 1 to " +
                                                       std::to_string(kLargestNoradId) + "."});
    }

    const std::string_view callsign = TrimBlanks(settings.callsign);
    if (callsign.empty()) {
        if (on)
            problems.push_back({SharingField::Callsign, "Sharing needs the station's callsign."});
    } else if (!IsCallsign(callsign)) {
        problems.push_back(
            {SharingField::Callsign, "The callsign \"" + std::string(callsign) +
                                         "\" must be 1 to " + std::to_string(kLongestCallsign) +
                                         " printable ASCII characters without blanks."});
    } else {
        // Stored trimmed, as the check above saw it.
        sharing.station.callsign = callsign;
    }

    // Required exactly when URLs are given; the limits are 90 for latitude and 180 for longitude.
    CheckDegrees(settings.latitude, "latitude", 90, 'N', 'S', SharingField::Latitude, on,
                 sharing.station.latitude_deg, problems);
    CheckDegrees(settings.longitude, "longitude", 180, 'E', 'W', SharingField::Longitude, on,
                 sharing.station.longitude_deg, problems);

    if (on && !settings.archive_on) {
        problems.push_back(
            {SharingField::Archive,
             "Sharing needs the beacon archive, which keeps the frames waiting to be sent, but "
             "the archive is switched off."});
    }
    return check;
}

std::optional<std::string> SharingValueProblem(SharingField field, std::string_view value) {
    // Archive has no value of its own to check, so it returns before the check runs.
    Settings alone;
    const std::string text(value);
    switch (field) {
        case SharingField::Urls:
            alone.sids_urls = BlankSeparated(value);
            break;
        case SharingField::NoradId:
            alone.norad_id = text;
            break;
        case SharingField::Callsign:
            alone.callsign = text;
            break;
        case SharingField::Latitude:
            alone.latitude = text;
            break;
        case SharingField::Longitude:
            alone.longitude = text;
            break;
        case SharingField::Archive:
            return std::nullopt;
    }
    std::optional<std::string> problem;
    // Several problems of one field join with a blank; two bad URLs, for instance, give two
    // sentences on one line.
    for (const SharingProblem& found : CheckSharing(alone).problems) {
        // The list of URLs alone turns sharing on, and the other fields are then missing.
        if (found.field != field) continue;
        problem = problem ? *problem + " " + found.message : found.message;
    }
    return problem;
}

std::string SidsLatitudeText(double latitude_deg) {
    return PlaceText(latitude_deg, 'N', 'S');
}

std::string SidsLongitudeText(double longitude_deg) {
    return PlaceText(longitude_deg, 'E', 'W');
}

std::string SidsTimestamp(std::int64_t received_ms) {
    return IsoDateTimeTextMs(received_ms);
}

// Trace: "a b/c" becomes "a+b%2F" + "c". Each byte above 0x7F is cast to unsigned and encoded
// alone, so a UTF-8 character yields one %XX per byte.
std::string FormUrlEncoded(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string SidsRequestBody(const SidsStation& station, std::span<const std::uint8_t> frame,
                            std::int64_t received_ms, std::string_view version) {
    std::string body;
    // Two hex characters per frame byte plus room for the other fields; this only sets capacity.
    body.reserve(2 * frame.size() + 200);
    body += "noradID=";
    body += std::to_string(station.norad_id);
    body += "&source=";
    body += FormUrlEncoded(station.callsign);
    body += "&timestamp=";
    body += FormUrlEncoded(SidsTimestamp(received_ms));
    body += "&frame=";
    // The frame and the place texts are not form-encoded, since their digits, point and letter
    // pass unchanged.
    for (const std::uint8_t byte : frame) body += HexByte(byte);
    body += "&locator=longLat&longitude=";
    body += SidsLongitudeText(station.longitude_deg);
    body += "&latitude=";
    body += SidsLatitudeText(station.latitude_deg);
    body += "&version=";
    body += FormUrlEncoded(version);
    return body;
}

std::string SidsRequestText(const SidsServer& server, std::string_view body) {
    // The request line uses the name, never the URL, so a dry run never prints the user or
    // password. The Authorization line shows placeholder text only.
    std::string text = "POST " + server.name + "\n";
    text += "Content-Type: ";
    text += kSidsContentType;
    text += "\n";
    if (server.HasCredentials())
        text += "Authorization: Basic (the user and password of the URL)\n";
    text += "\n";
    text += body;
    text += "\n";
    return text;
}

}  // namespace kestrin
