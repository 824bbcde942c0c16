#include "settings/sharing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_builder.h"

namespace kestrin {
namespace {

TEST(ParseSidsUrl, TakesHttpAndHttpsUrlsAndKeepsTheirCredentialsApart) {
    const struct {
        const char* url;
        const char* name;
        const char* user;
        const char* password;
        const char* shows;
    } cases[] = {
        {"https://db.satnogs.org/api/telemetry/", "https://db.satnogs.org/api/telemetry/", "", "",
         "a plain https URL"},
        {"HTTP://Tlm.Example.ORG:8080/Path?Station=1", "http://tlm.example.org:8080/Path?Station=1",
         "", "", "scheme and host in lower case, path and query as given"},
        {"https://kiel:p%40ss%3Aword@tlm.example.org/sids", "https://tlm.example.org/sids", "kiel",
         "p@ss:word", "user and password percent-decoded, the name without them"},
        {"http://kiel@tlm.example.org/", "http://tlm.example.org/", "kiel", "", "a user only"},
        {"http://a:b@c@tlm.example.org/", "http://tlm.example.org/", "a", "b@c",
         "the last @ ends the user and password"},
        {"http://[::1]:8080/", "http://[::1]:8080/", "", "", "an IPv6 address in brackets"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "", "", "no path"},
        {"http://tlm.example.org/a@b", "http://tlm.example.org/a@b", "", "", "an @ in the path"},
    };
    for (const auto& c : cases) {
        const std::optional<SidsServer> server = ParseSidsUrl(c.url);
        ASSERT_TRUE(server) << c.shows;
        EXPECT_EQ(server->url, c.url) << c.shows;
        EXPECT_EQ(server->name, c.name) << c.shows;
        EXPECT_EQ(server->user, c.user) << c.shows;
        EXPECT_EQ(server->password, c.password) << c.shows;
        EXPECT_EQ(server->HasCredentials(), *c.user != 0 || *c.password != 0) << c.shows;
    }
}

TEST(ParseSidsUrl, RefusesWhatIsNoHttpOrHttpsUrlWithAHost) {
    for (const char* url : {
             "ftp://tlm.example.org/",      // another scheme
             "tlm.example.org/sids",        // no scheme
             "mailto:ops@tlm.example.org",  // no "//"
             "http://",                     // no host
             "http:///sids",                // no host before the path
             "http://kiel:pw@/sids",        // a user but no host
             "http://tlm.example.org:0/",   // port 0
             "http://tlm.example.org:65536/",
             "http://tlm.example.org:/",     // a colon without a port
             "http://tlm.example.org:80x/",  // a port that is no number
             "http://::1/",                  // IPv6 without brackets
             "http://[::1/",                 // an unclosed bracket
             "http://tlm example.org/",      // a blank
             "http://tlm.example.org/\t",    // a tab
             "",
         }) {
        EXPECT_FALSE(ParseSidsUrl(url)) << '"' << url << '"';
    }
}

TEST(WithoutCredentials, LeavesOutTheUserAndPasswordOfAnyUrl) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://kiel:secret@tlm.example.org/sids", "https://tlm.example.org/sids"},
        {"ftp://kiel:secret@tlm.example.org/", "ftp://tlm.example.org/"},  // also a refused one
        {"kiel:secret@tlm.example.org/sids", "tlm.example.org/sids"},      // without a scheme
        {"https://tlm.example.org/a@b", "https://tlm.example.org/a@b"},    // an @ in the path
        {"https://tlm.example.org", "https://tlm.example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutCredentials(c.url), c.shown) << c.url;
}

// Settings that share with one server and give everything a request needs.
Settings SharingSettingsText() {
    Settings settings;
    settings.sids_urls = {"https://tlm.example.org/sids"};
    settings.norad_id = "99999";
    settings.callsign = "DL1ABC";
    settings.latitude = "48.1372";
    settings.longitude = "11.5753";
    return settings;
}

TEST(CheckSharing, TurnsGoodSettingsIntoValues) {
    Settings settings = SharingSettingsText();
    settings.sids_urls = {"https://kiel:one@tlm.example.org/sids", "http://127.0.0.1:8080/",
                          "https://kiel:two@TLM.example.org/sids"};
    settings.norad_id = " 59051 ";
    settings.callsign = "DL1ABC/P";
    settings.latitude = "33.86s";
    settings.longitude = "151.2 E";
    settings.sids_max_age_days = 3;

    const SharingCheck check = CheckSharing(settings);
    ASSERT_TRUE(check.problems.empty()) << check.problems.front().message;
    const SharingSettings& sharing = check.sharing;
    EXPECT_TRUE(sharing.On());
    // The third URL names the first server again: one server, with the first password.
    EXPECT_EQ(sharing.ServerNames(),
              (std::vector<std::string>{"https://tlm.example.org/sids", "http://127.0.0.1:8080/"}));
    EXPECT_EQ(sharing.servers[0].password, "one");
    EXPECT_TRUE(sharing.HoldsCredentials());
    EXPECT_EQ(sharing.station.norad_id, 59051);
    EXPECT_EQ(sharing.station.callsign, "DL1ABC/P");
    EXPECT_DOUBLE_EQ(sharing.station.latitude_deg, -33.86);
    EXPECT_DOUBLE_EQ(sharing.station.longitude_deg, 151.2);
    EXPECT_EQ(sharing.max_age_days, 3);
}

TEST(CheckSharing, WithoutAUrlSharingIsOffAndNothingIsRequired) {
    Settings settings;
    settings.archive_on = false;
    const SharingCheck check = CheckSharing(settings);
    EXPECT_TRUE(check.problems.empty());
    EXPECT_FALSE(check.sharing.On());
    EXPECT_FALSE(check.sharing.HoldsCredentials());
}

// The one problem that a single wrong setting gives; the others are those of
// SharingSettingsText.
struct OneSetting {
    const char* shows;
    void (*set)(Settings&);
    SharingField field;
    const char* message;  // empty: no problem
};

TEST(CheckSharing, NamesEachWrongSettingInPlainWords) {
    const OneSetting cases[] = {
        {"latitude north of the pole", [](Settings& s) { s.latitude = "91"; },
         SharingField::Latitude, "The latitude 91 is outside -90..90 degrees."},
        {"latitude south of the pole", [](Settings& s) { s.latitude = "90.0001S"; },
         SharingField::Latitude, "The latitude -90.0001 is outside -90..90 degrees."},
        {"the pole itself", [](Settings& s) { s.latitude = "-90"; }, SharingField::Latitude, ""},
        {"a sign and a letter", [](Settings& s) { s.latitude = "-33S"; }, SharingField::Latitude,
         "The latitude \"-33S\" is not a number of degrees."},
        {"an exponent", [](Settings& s) { s.latitude = "1e1"; }, SharingField::Latitude,
         "The latitude \"1e1\" is not a number of degrees."},
        {"a decimal comma", [](Settings& s) { s.latitude = "48,1"; }, SharingField::Latitude,
         "The latitude \"48,1\" is not a number of degrees."},
        {"the wrong hemisphere letter", [](Settings& s) { s.latitude = "48.1E"; },
         SharingField::Latitude, "The latitude \"48.1E\" is not a number of degrees."},
        {"no latitude", [](Settings& s) { s.latitude = " "; }, SharingField::Latitude,
         "Sharing needs the station's latitude."},
        {"longitude past the date line", [](Settings& s) { s.longitude = "-180.5"; },
         SharingField::Longitude, "The longitude -180.5 is outside -180..180 degrees."},
        {"the date line itself", [](Settings& s) { s.longitude = "180W"; }, SharingField::Longitude,
         ""},
        {"no longitude", [](Settings& s) { s.longitude = ""; }, SharingField::Longitude,
         "Sharing needs the station's longitude."},
        {"no callsign", [](Settings& s) { s.callsign = ""; }, SharingField::Callsign,
         "Sharing needs the station's callsign."},
        {"a blank in the callsign", [](Settings& s) { s.callsign = "DL1 ABC"; },
         SharingField::Callsign,
         "The callsign \"DL1 ABC\" must be 1 to 32 printable ASCII characters without blanks."},
        {"a letter beyond ASCII", [](Settings& s) { s.callsign = "\xC4"; }, SharingField::Callsign,
         "The callsign \"\xC4\" must be 1 to 32 printable ASCII characters without blanks."},
        {"33 characters", [](Settings& s) { s.callsign = std::string(33, 'K'); },
         SharingField::Callsign,
         "The callsign \"KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK\" must be 1 to 32 printable ASCII "
         "characters without blanks."},
        {"no NORAD ID", [](Settings& s) { s.norad_id = ""; }, SharingField::NoradId,
         "Sharing needs the satellite's NORAD ID."},
        {"NORAD ID 0", [](Settings& s) { s.norad_id = "0"; }, SharingField::NoradId,
         "The NORAD ID \"0\" is not a whole number from 1 to 999999999."},
        {"ten digits", [](Settings& s) { s.norad_id = "1234567890"; }, SharingField::NoradId,
         "The NORAD ID \"1234567890\" is not a whole number from 1 to 999999999."},
        {"a letter in it", [](Settings& s) { s.norad_id = "5905a"; }, SharingField::NoradId,
         "The NORAD ID \"5905a\" is not a whole number from 1 to 999999999."},
        {"an ftp URL, its password left out",
         [](Settings& s) { s.sids_urls = {"ftp://kiel:secret@tlm.example.org/"}; },
         SharingField::Urls,
         "The server address \"ftp://tlm.example.org/\" is not an http or "
         "https URL."},
        {"the archive off", [](Settings& s) { s.archive_on = false; }, SharingField::Archive,
         "Sharing needs the beacon archive, which keeps the frames waiting to be sent, but "
         "the archive is switched off."},
    };
    for (const OneSetting& c : cases) {
        Settings settings = SharingSettingsText();
        c.set(settings);
        const SharingCheck check = CheckSharing(settings);
        if (*c.message == 0) {
            EXPECT_TRUE(check.problems.empty()) << c.shows;
            continue;
        }
        ASSERT_EQ(check.problems.size(), 1U) << c.shows;
        EXPECT_EQ(check.problems[0].field, c.field) << c.shows;
        EXPECT_EQ(check.problems[0].message, c.message) << c.shows;
    }
}

TEST(CheckSharing, ChecksGivenValuesAlsoWhenSharingIsOff) {
    Settings settings;
    settings.latitude = "123";
    settings.callsign = "DL1 ABC";
    const SharingCheck check = CheckSharing(settings);
    ASSERT_EQ(check.problems.size(), 2U);
    EXPECT_EQ(check.problems[0].field, SharingField::Callsign);
    EXPECT_EQ(check.problems[1].field, SharingField::Latitude);
}

TEST(SidsPlaceTexts, FourDecimalsAndTheHemisphereLetter) {
    const struct {
        double degrees;
        const char* latitude;
        const char* longitude;
    } cases[] = {
        {48.1372, "48.1372N", "48.1372E"},  // the examples
        {11.5753, "11.5753N", "11.5753E"},
        {-33.86, "33.8600S", "33.8600W"},  // zeros fill the four decimals
        {12.34567, "12.3457N", "12.3457E"},
        {0, "0.0000N", "0.0000E"},
        {-0.00004, "0.0000N", "0.0000E"},  // rounds to zero: no southern zero
        {-180, "180.0000S", "180.0000W"},
        {0.5, "0.5000N", "0.5000E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SidsLatitudeText(c.degrees), c.latitude) << c.degrees;
        EXPECT_EQ(SidsLongitudeText(c.degrees), c.longitude) << c.degrees;
    }
}

TEST(SidsTimestamp, UtcWithMillisecondsAndZ) {
    const struct {
        std::int64_t received_ms;
        const char* text;
    } cases[] = {
        {1797159362800, "2026-12-13T10:56:02.800Z"},  // the example
        {0, "1970-01-01T00:00:00.000Z"},
        {5, "1970-01-01T00:00:00.005Z"},
        {86399999, "1970-01-01T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(SidsTimestamp(c.received_ms), c.text);
}

TEST(FormUrlEncoded, KeepsTheSafeCharactersAndEncodesEveryOtherByte) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"DL1ABC", "DL1ABC"},     {"DL1ABC/P", "DL1ABC%2FP"},
        {"a b", "a+b"},           {"*-._~", "*-._%7E"},
        {"&=+%", "%26%3D%2B%25"}, {"2026-12-13T10:56:02.800Z", "2026-12-13T10%3A56%3A02.800Z"},
        {"\xC4\x01", "%C4%01"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormUrlEncoded(c.text), c.encoded) << c.text;
}

SidsStation Station() {
    return {99999, "DL1ABC/P", 48.1372, 11.5753};
}

TEST(SidsRequestBody, HoldsTheFieldsInTheirOrder) {
    const std::uint8_t frame[] = {0x00, 0x01, 0xAB, 0xFF, 0x10};
    EXPECT_EQ(SidsRequestBody(Station(), frame, 1797159362800, "1.5.1"),
              "noradID=99999&source=DL1ABC%2FP&timestamp=2026-12-13T10%3A56%3A02.800Z"
              "&frame=0001ABFF10&locator=longLat&longitude=11.5753E&latitude=48.1372N"
              "&version=1.5.1");
}

TEST(SidsRequestBody, CarriesABeaconsBytesTwoTo145) {
    capture::BeaconFields fields;
    fields.timestamp_s = 1797159362;
    fields.values[3] = 4.123;
    const capture::BeaconBytes beacon = capture::MakeBeacon(fields);
    const std::span<const std::uint8_t> frame = std::span(beacon).subspan(1);
    std::string hex;
    for (const std::uint8_t byte : frame) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    ASSERT_EQ(hex.size(), 288U);
    const std::string body = SidsRequestBody(Station(), frame, 0, "1.5.1");
    EXPECT_NE(body.find("&frame=" + hex + "&locator="), std::string::npos) << body;
}

TEST(SidsRequestText, ShowsTheRequestWithoutThePassword) {
    const std::optional<SidsServer> server =
        ParseSidsUrl("https://kiel:secret@tlm.example.org/sids");
    ASSERT_TRUE(server);
    EXPECT_EQ(SidsRequestText(*server, "noradID=1"),
              "POST https://tlm.example.org/sids\n"
              "Content-Type: application/x-www-form-urlencoded\n"
              "Authorization: Basic (the user and password of the URL)\n"
              "\n"
              "noradID=1\n");
    const std::optional<SidsServer> open = ParseSidsUrl("http://127.0.0.1:8080/");
    ASSERT_TRUE(open);
    EXPECT_EQ(
        SidsRequestText(*open, "x"),
        "POST http://127.0.0.1:8080/\nContent-Type: application/x-www-form-urlencoded\n\nx\n");
}

}  // namespace
}  // namespace kestrin
