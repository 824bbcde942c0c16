// The settings parser, the snapshot name and the number routines fed arbitrary text.
// Properties: the port is always usable, every problem has its line and reason, a snapshot never
// names its input file, NumberText is never empty and reads back through LeadingNumber to its 15
// digits, hexadecimal addresses read back as written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "adsb/aircraft_register.h"
#include "fuzz_check.h"
#include "model/numbers.h"
#include "settings/settings.h"

namespace kestrin {
namespace {

int SignificantDigits(const std::string& text) {
    int digits = 0;
    bool leading = true;
    for (const char c : text) {
        if (c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits;
}

void CheckNumberText(double number) {
    const std::string text = NumberText(number);
    FUZZ_CHECK(!text.empty());
    FUZZ_CHECK(text.find('e') == std::string::npos && text.find(',') == std::string::npos);
    if (!std::isfinite(number)) return;
    FUZZ_CHECK(SignificantDigits(text) <= 15);
    const double back = LeadingNumber(text);
    // Rounded to 15 digits, the largest doubles round beyond the range and read back infinite.
    if (std::fabs(number) > 1.79769313486231e308) {
        FUZZ_CHECK(std::fabs(back) >= 1.79769313486231e308);
        return;
    }
    const double tolerance =
        std::max(std::fabs(number) * 1e-14, std::numeric_limits<double>::denorm_min());
    FUZZ_CHECK(std::fabs(back - number) <= tolerance);
    // Subnormal numbers hold fewer than 15 digits, so only normal ones give the text again.
    if (std::fabs(number) >= std::numeric_limits<double>::min())
        FUZZ_CHECK(NumberText(back) == text);
}

}  // namespace
}  // namespace kestrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);

    const SettingsCheck check = CheckSettings(text, "/kestrin-program");
    for (const SettingProblem& problem : check.problems) {
        FUZZ_CHECK(problem.line >= 1 && !problem.reason.empty());
    }
    const Settings& settings = check.settings;
    FUZZ_CHECK(settings.tnc_port >= 1 && settings.tnc_port <= 65535);
    FUZZ_CHECK(!settings.tnc_host.empty());
    FUZZ_CHECK(settings.tnc_host.front() != ' ' && settings.tnc_host.back() != ' ');
    FUZZ_CHECK(settings.image_path.find('\r') == std::string::npos);

    // The input as the name of a file, in a folder that does not exist.
    const std::string current_file = "/kestrin-fuzz-missing/" + std::string(text);
    if (const auto snapshot = SnapshotPath(settings.image_path, current_file)) {
        FUZZ_CHECK(*snapshot != current_file);
        FUZZ_CHECK(snapshot->compare(0, settings.image_path.size(), settings.image_path) == 0);
        const std::string picture = snapshot->substr(settings.image_path.size());
        FUZZ_CHECK(picture.find("txt") == std::string::npos);
    }

    CheckNumberText(LeadingNumber(text));
    if (size >= sizeof(double)) {
        double raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        CheckNumberText(raw);
    }

    const std::int32_t address = ParseHexAddress(text);
    FUZZ_CHECK(address >= 0);
    if (size >= 4) {
        std::uint32_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        const std::int32_t written = static_cast<std::int32_t>(raw & 0x7FFFFFFF);
        FUZZ_CHECK(ParseHexAddress(HexValueText(written)) == written);
        FUZZ_CHECK(ParseHexAddress("0x" + HexValueText(written)) == written);
    }
    return 0;
}
