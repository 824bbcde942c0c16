/*
 * Reads the program's key=value settings text into a Settings value and derives the file names of
 * window snapshots. ReadSettingLine splits a line into an upper-cased key and a trimmed value.
 * ParseSettings applies the recognised keys in file order, so a key set twice keeps its last value
 * and unknown keys are skipped. Numeric settings that are out of range or not whole fall back to
 * their defaults. SnapshotPath gives the BMP name for an input file, and ConvertedPath gives the
 * PNG name beside it.
 */
#include "output/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "model/ascii.h"
#include "model/file_io.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

std::optional<int> PortNumber(std::string_view value) {
    const double number = LeadingNumber(value);
    // The negated range test also rejects NaN; "8001" gives 8001, while "0", "70000" or "80.5"
    // give none and so the caller's default.
    if (!(number >= 1 && number <= 65535) || number != std::floor(number)) return std::nullopt;
    return static_cast<int>(number);
}

std::vector<std::string> BlankSeparated(std::string_view value) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = value.find_first_not_of(" \t", at)) != std::string_view::npos) {
        // For the last word find_first_of gives npos, which min turns into the text's end; "a
        // b\tc" gives a, b, c.
        const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
        words.emplace_back(value.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<int> WholeDays(std::string_view value) {
    const double number = LeadingNumber(value);
    if (!(number >= 1 && number <= 36500) || number != std::floor(number)) return std::nullopt;
    return static_cast<int>(number);
}

std::string ReplacedEverywhere(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // The search resumes after the inserted text, so a replacement that itself contains `from`
        // is not replaced again.
        at += to.size();
    }
    return text;
}

// The name with its extension replaced; a leading "." (a dot-file) is not an extension.
std::string WithExtension(std::string_view name, std::string_view extension) {
    const std::size_t dot = name.rfind('.');
    // Only the last dot counts: "a.b.txt" keeps "a.b", and ".cfg" keeps its whole name, giving
    // ".cfg.bmp".
    std::string result(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
    result += extension;
    return result;
}

}  // namespace

std::optional<SettingLine> ReadSettingLine(std::string_view line) {
    // A comment needs '#' in the first column; a line without '=' is skipped as well.
    if (line.empty() || line.front() == '#') return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Only the key is upper-cased: a folder on this system has a letter case of its own.
    return SettingLine{UpperCased(TrimBlanks(line.substr(0, equals))),
                       TrimBlanks(line.substr(equals + 1))};
}

Settings ParseSettings(std::string_view contents, const std::string& program_folder) {
    Settings settings;
    // An IMAGE_PATH value is stored as written and SnapshotPath joins names straight onto it, so a
    // folder given there needs its own trailing '/'.
    settings.image_path = program_folder + "/";
    for (const std::string_view line : SplitLines(contents)) {
        const std::optional<SettingLine> setting = ReadSettingLine(line);
        if (!setting) continue;
        const std::string& key = setting->key;
        const std::string_view value = setting->value;
        if (key == "IMAGE_PATH") {
            settings.image_path = value;
        } else if (key == "SCREENSHOT") {
            // Only "yes" in any case shows the button, while ARCHIVE below stays on for anything
            // but "no".
            settings.show_snapshot_button = UpperCased(value) == "YES";
        } else if (key == "TNC_HOST") {
            settings.tnc_host = value.empty() ? std::string(kDefaultTncHost) : std::string(value);
        } else if (key == "TNC_PORT") {
            settings.tnc_port = PortNumber(value).value_or(kDefaultTncPort);
        } else if (key == "ARCHIVE") {
            settings.archive_on = UpperCased(value) != "NO";
        } else if (key == "ARCHIVE_PATH") {
            settings.archive_path = value;
        } else if (key == "SIDS_URL") {
            settings.sids_urls = BlankSeparated(value);
        } else if (key == "NORAD_ID") {
            settings.norad_id = value;
        } else if (key == "CALLSIGN") {
            settings.callsign = value;
        } else if (key == "LATITUDE") {
            settings.latitude = value;
        } else if (key == "LONGITUDE") {
            settings.longitude = value;
        } else if (key == "SIDS_MAX_AGE_DAYS") {
            settings.sids_max_age_days = WholeDays(value).value_or(kDefaultSidsMaxAgeDays);
        } else if (key == "TLE_FILE") {
            settings.tle_file = value;
        } else if (key == "TLE_URL") {
            settings.tle_url = value;
        } else if (key == "ALTITUDE") {
            settings.altitude = value;
        } else if (key == "MIN_ELEVATION") {
            settings.min_elevation = value;
        }
    }
    return settings;
}

Settings ReadSettings(const std::string& program_folder) {
    std::string contents;
    if (ReadWholeFile(program_folder + "/" + kSettingsFileName, contents)) contents.clear();
    return ParseSettings(contents, program_folder);
}

std::optional<std::string> SnapshotPath(const std::string& image_path,
                                        const std::string& current_file) {
    if (current_file.empty()) return std::nullopt;
    const std::size_t slash = current_file.rfind('/');
    const std::string name =
        slash == std::string::npos ? current_file : current_file.substr(slash + 1);
    // A path ending in '/' leaves an empty name.
    if (name.empty()) return std::nullopt;  // a folder, not a file
    // Only the name is changed: the folder of the image path is the user's and stays as set.
    const std::string picture_name = name.find("txt") != std::string::npos
                                         ? ReplacedEverywhere(name, "txt", "bmp")
                                         : WithExtension(name, ".bmp");
    std::string path = image_path + picture_name;
    // The picture is written and then removed for its PNG, so the input file must be neither.
    if (IsSameFile(path, current_file) || IsSameFile(ConvertedPath(path), current_file)) {
        return std::nullopt;
    }
    return path;
}

std::string ConvertedPath(const std::string& bmp_path) {
    const std::size_t slash = bmp_path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // Only the part after the last '/' loses its extension, so "/x.d/shot" gives "/x.d/shot.png"
    // rather than cutting at the folder's dot.
    return bmp_path.substr(0, name_start) +
           WithExtension(std::string_view(bmp_path).substr(name_start), ".png");
}

}  // namespace kestrin
