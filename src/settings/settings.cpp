/*
 * Reads conf.ini text into a Settings value and reports what is wrong in it. CheckSettings strips
 * a byte order mark, splits the text into lines, and lets ReadSettingLine find each "KEY = value".
 * It then looks the key up in the kKeyRules table, whose entry writes the value into the shared
 * Settings and returns a problem text or nothing. Problems carry their line number and key, and
 * SettingsNotice joins them for a status line, while ParseSettings and ReadSettings drop them.
 * SnapshotPath and ConvertedPath derive a window snapshot's file names from the input file's name.
 */
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "model/ascii.h"
#include "model/file_io.h"
#include "settings/sharing.h"
#include "settings/station_place.h"

namespace kestrin {

namespace {

std::string Quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

// Digits only, as the command line's numbers are read: no sign, no fraction, no blanks inside.
std::optional<int> WholeNumber(std::string_view value, int lowest, int highest) {
    // The 9-digit cap keeps from_chars within int, since 999999999 is below 2^31. Leading zeros
    // are taken, so "0080" reads as 80.
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    if (number < lowest || number > highest) return std::nullopt;
    return number;
}

std::optional<bool> YesOrNo(std::string_view value) {
    // Upper-casing first lets "yes", "Yes" and "YES" all match.
    const std::string upper = UpperCased(value);
    if (upper == "YES") return true;
    if (upper == "NO") return false;
    return std::nullopt;
}

using Problem = std::optional<std::string>;

Problem SetYesOrNo(std::string_view value, bool& setting, bool default_value) {
    const std::optional<bool> yes = YesOrNo(value);
    // A wrong value writes the default rather than leaving the setting alone, so a bad line after
    // a good one for the same key resets it.
    setting = yes.value_or(default_value);
    if (!yes) return Quoted(value) + " is neither YES nor NO.";
    return std::nullopt;
}

Problem SetHost(std::string_view value, Settings& settings) {
    // As --tnc takes it: a name or address without blanks; brackets only around an IPv6 one.
    const bool blank = std::any_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (value.empty() || blank) {
        settings.tnc_host = kDefaultTncHost;
        return value.empty() ? "No host is given."
                             : "The host " + Quoted(value) + " is no host name or address.";
    }
    settings.tnc_host = value;
    return std::nullopt;
}

Problem SetPort(std::string_view value, Settings& settings) {
    const std::optional<int> port = WholeNumber(value, 1, 65535);
    // As with the yes-or-no keys, a bad port writes the default along with its problem.
    settings.tnc_port = port.value_or(kDefaultTncPort);
    if (!port) return "The port " + Quoted(value) + " is not a whole number from 1 to 65535.";
    return std::nullopt;
}

Problem SetMaxAge(std::string_view value, Settings& settings) {
    const std::optional<int> days = WholeNumber(value, 1, 36500);
    settings.sids_max_age_days = days.value_or(kDefaultSidsMaxAgeDays);
    if (!days) {
        return "The age " + Quoted(value) + " is not a whole number of days from 1 to 36500.";
    }
    return std::nullopt;
}

Problem SetSharing(SharingField field, std::string_view value, std::string& setting) {
    Problem problem = SharingValueProblem(field, value);
    // A value with a problem leaves the field empty, which counts as not given.
    setting = problem ? std::string() : std::string(value);
    return problem;
}

Problem SetUrls(std::string_view value, Settings& settings) {
    Problem problem = SharingValueProblem(SharingField::Urls, value);
    // A rejected list leaves no servers at all rather than keeping the words that were right.
    settings.sids_urls = problem ? std::vector<std::string>() : BlankSeparated(value);
    return problem;
}

// One key this system reads, and how its value is checked and taken.
struct KeyRule {
    std::string_view key;
    // The field is a plain function pointer, so the captureless lambdas in kKeyRules convert to it
    // and the table can be constexpr.
    Problem (*apply)(std::string_view value, Settings& settings);
};

// A number of the station's place within its range; anything else keeps the default (0).
Problem SetPlaceNumber(std::string_view value, const char* what, const char* unit, double low,
                       double high, std::string& setting) {
    std::vector<std::string> problems;
    double ignored = 0;
    // Only the check's problems are used; the number it parses is dropped, and the value's text
    // itself is what gets stored.
    CheckPlaceNumber(std::string(value), what, unit, low, high, ignored, problems);
    // Several problems may come back; only the first is reported, and the setting is not written.
    if (!problems.empty()) return problems.front();
    setting = value;
    return std::nullopt;
}

// Entries are found by a linear search on the upper-cased key; each key appears once, so their
// order here does not matter.
constexpr KeyRule kKeyRules[] = {
    {"IMAGE_PATH",
     [](std::string_view value, Settings& s) -> Problem {
         s.image_path = value;
         return std::nullopt;
     }},
    {"SCREENSHOT",
     [](std::string_view value, Settings& s) {
         return SetYesOrNo(value, s.show_snapshot_button, Settings().show_snapshot_button);
     }},
    {"TNC_HOST", SetHost},
    {"TNC_PORT", SetPort},
    {"ARCHIVE", [](std::string_view value,
                   Settings& s) { return SetYesOrNo(value, s.archive_on, Settings().archive_on); }},
    {"ARCHIVE_PATH",
     [](std::string_view value, Settings& s) -> Problem {
         s.archive_path = value;
         return std::nullopt;
     }},
    {"SIDS_URL", SetUrls},
    {"NORAD_ID", [](std::string_view value,
                    Settings& s) { return SetSharing(SharingField::NoradId, value, s.norad_id); }},
    {"CALLSIGN", [](std::string_view value,
                    Settings& s) { return SetSharing(SharingField::Callsign, value, s.callsign); }},
    {"LATITUDE", [](std::string_view value,
                    Settings& s) { return SetSharing(SharingField::Latitude, value, s.latitude); }},
    {"LONGITUDE",
     [](std::string_view value, Settings& s) {
         return SetSharing(SharingField::Longitude, value, s.longitude);
     }},
    {"SIDS_MAX_AGE_DAYS", SetMaxAge},
    {"TLE_FILE",
     [](std::string_view value, Settings& s) -> Problem {
         s.tle_file = value;
         return std::nullopt;
     }},
    {"TLE_URL",
     [](std::string_view value, Settings& s) -> Problem {
         s.tle_url = value;
         return std::nullopt;
     }},
    // The station checks it with --http, which overrides it.
    {"HTTP_LISTEN",
     [](std::string_view value, Settings& s) -> Problem {
         // The value is stored even when empty, so an "HTTP_LISTEN =" line still makes the
         // optional hold a value, unlike a file without the key.
         s.http_listen = std::string(value);
         return std::nullopt;
     }},
    // A reverse proxy's or a DNS name of the station, as browsers send it in Host.
    {"HTTP_HOSTS",
     [](std::string_view value, Settings& s) -> Problem {
         std::string blanks(value);
         // Commas become blanks so both separators split alike: "a,b c" gives "a", "b" and "c".
         std::replace(blanks.begin(), blanks.end(), ',', ' ');
         s.http_hosts = BlankSeparated(blanks);
         return std::nullopt;
     }},
    {"ALTITUDE",
     [](std::string_view value, Settings& s) {
         return SetPlaceNumber(value, "altitude", "metres", kLowestAltitudeM, kHighestAltitudeM,
                               s.altitude);
     }},
    {"MIN_ELEVATION",
     [](std::string_view value, Settings& s) {
         return SetPlaceNumber(value, "minimum elevation", "degrees", kLowestMinElevationDeg,
                               kHighestMinElevationDeg, s.min_elevation);
     }},
};

std::string ReplacedEverywhere(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skipping past the inserted text means a replacement that itself contains the searched
        // text is not replaced again.
        at += to.size();
    }
    return text;
}

// The name with its extension replaced; a leading "." (a dot-file) is not an extension.
std::string WithExtension(std::string_view name, std::string_view extension) {
    const std::size_t dot = name.rfind('.');
    // ".bashrc" keeps its whole name and gets the extension appended, "a.b.txt" becomes "a.b" plus
    // it, and "name" gets it appended.
    std::string result(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
    result += extension;
    return result;
}

}  // namespace

std::vector<std::string> BlankSeparated(std::string_view value) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = value.find_first_not_of(" \t", at)) != std::string_view::npos) {
        // find_first_of gives npos for the last word; min turns that into the value's end.
        const std::size_t end = std::min(value.find_first_of(" \t", at), value.size());
        words.emplace_back(value.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<SettingLine> ReadSettingLine(std::string_view line) {
    // Only a "#" in the first column is caught here; CheckSettings looks again after trimming.
    if (line.empty() || line.front() == '#') return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Only the key is upper-cased: a folder on this system has a letter case of its own.
    return SettingLine{UpperCased(TrimBlanks(line.substr(0, equals))),
                       TrimBlanks(line.substr(equals + 1))};
}

std::string SettingProblem::Text(std::string_view file) const {
    std::string text(file);
    text += ":" + std::to_string(line) + ": ";
    if (!key.empty()) text += key + ": ";
    return text + reason;
}

SettingsCheck CheckSettings(std::string_view contents, const std::string& program_folder) {
    // An editor may start the file with a byte order mark; it is no part of the first key.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is stripped before splitting; otherwise it would join the first line's key and no
    // rule would match it.
    if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
    SettingsCheck check;
    // The default image path is the given folder plus "/", which an IMAGE_PATH line replaces.
    check.settings.image_path = program_folder + "/";
    const std::vector<std::string_view> lines = SplitLines(contents);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are counted over the whole file, blank and comment lines included, so the numbers
        // match an editor's.
        const int line_number = static_cast<int>(i) + 1;
        const std::optional<SettingLine> setting = ReadSettingLine(lines[i]);
        // A line such as "= x" reaches here with an empty key and is reported as setting nothing.
        if (!setting || setting->key.empty()) {
            // An indented comment is still one; a line that names a key has one.
            const std::string_view text = TrimBlanks(lines[i]);
            if (!text.empty() && text.front() != '#') {
                check.problems.push_back(
                    {line_number, {}, "The line sets nothing: \"KEY = value\" is expected.", true});
            }
            continue;
        }
        const auto rule = std::find_if(std::begin(kKeyRules), std::end(kKeyRules),
                                       [&](const KeyRule& r) { return r.key == setting->key; });
        if (rule != std::end(kKeyRules)) {
            // Rules run in line order on the same Settings, so a key's last line decides its
            // value.
            if (Problem problem = rule->apply(setting->value, check.settings)) {
                check.problems.push_back({line_number, setting->key, std::move(*problem), true});
            }
        } else {
            check.problems.push_back(
                {line_number, setting->key,
                 "No program of this system reads this key; the line is skipped.", false});
        }
    }
    return check;
}

std::string SettingsNotice(const std::vector<SettingProblem>& problems, std::string_view file) {
    std::string notice;
    for (const SettingProblem& problem : problems) {
        if (!notice.empty()) notice += " ";
        notice += problem.Text(file);
        // Only a wrong value with a key gets the default remark; a line naming no key and an
        // unknown key do not.
        if (problem.wrong && !problem.key.empty()) notice += " The default is used.";
    }
    return notice;
}

Settings ParseSettings(std::string_view contents, const std::string& program_folder) {
    return CheckSettings(contents, program_folder).settings;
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
    // A path ending in "/" leaves an empty name.
    if (name.empty()) return std::nullopt;  // a folder, not a file
    // Only the name is changed: the folder of the image path is the user's and stays as set.
    const std::string picture_name = name.find("txt") != std::string::npos
                                         ? ReplacedEverywhere(name, "txt", "bmp")
                                         : WithExtension(name, ".bmp");
    // The folder and name are joined without a separator, relying on image_path ending in "/".
    std::string path = image_path + picture_name;
    // The picture is written and then removed for its PNG, so the input file must be neither.
    if (IsSameFile(path, current_file) || IsSameFile(ConvertedPath(path), current_file)) {
        return std::nullopt;
    }
    return path;
}

std::string ConvertedPath(const std::string& bmp_path) {
    const std::size_t slash = bmp_path.rfind('/');
    // Only the name after the last "/" goes through WithExtension, so a dot in a folder is left
    // alone: "/a.b/shot" gives "/a.b/shot.png".
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    return bmp_path.substr(0, name_start) +
           WithExtension(std::string_view(bmp_path).substr(name_start), ".png");
}

}  // namespace kestrin
