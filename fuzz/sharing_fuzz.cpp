// The sharing settings and SiDS URLs fed arbitrary text. Properties: a server's name is a URL
// of the same server without user or password, and its own name; checked settings without
// problems give a whole station; the form encoding reads back to its input; the degrees the
// form carries end in their hemisphere letter.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"
#include "settings/sharing.h"

namespace kestrin {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded read back, independently of the encoder.
std::string FormDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%') {
            FUZZ_CHECK(i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                       HexValue(text[i + 2]) >= 0);
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            const char c = text[i];
            FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("*-._", c) != nullptr);
            decoded += c;
        }
    }
    return decoded;
}

void CheckServer(const SidsServer& server) {
    FUZZ_CHECK(server.name.rfind("http://", 0) == 0 || server.name.rfind("https://", 0) == 0);
    // The name is a URL of the same server without user and password, and its own name.
    const auto named = ParseSidsUrl(server.name);
    FUZZ_CHECK(named.has_value());
    FUZZ_CHECK(!named->HasCredentials());
    FUZZ_CHECK(named->name == server.name);
    if (server.HasCredentials())
        FUZZ_CHECK(WithoutCredentials(server.url).size() < server.url.size());
}

}  // namespace
}  // namespace kestrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);

    if (const auto server = ParseSidsUrl(text)) CheckServer(*server);

    const Settings settings = ParseSettings(text, "/kestrin-program");
    const SharingCheck check = CheckSharing(settings);
    for (const SharingProblem& problem : check.problems) FUZZ_CHECK(!problem.message.empty());
    if (check.problems.empty()) {
        for (const SidsServer& server : check.sharing.servers) CheckServer(server);
        if (check.sharing.On()) {
            const SidsStation& station = check.sharing.station;
            FUZZ_CHECK(!station.callsign.empty());
            FUZZ_CHECK(station.latitude_deg >= -90 && station.latitude_deg <= 90);
            FUZZ_CHECK(station.longitude_deg >= -180 && station.longitude_deg <= 180);
            const std::string latitude = SidsLatitudeText(station.latitude_deg);
            const std::string longitude = SidsLongitudeText(station.longitude_deg);
            FUZZ_CHECK(latitude.back() == 'N' || latitude.back() == 'S');
            FUZZ_CHECK(longitude.back() == 'E' || longitude.back() == 'W');
            FUZZ_CHECK(FormDecoded(FormUrlEncoded(station.callsign)) == station.callsign);
        }
    }
    FUZZ_CHECK(FormDecoded(FormUrlEncoded(text)) == text);
    return 0;
}
