#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

inline constexpr const char* kSettingsFileName = "conf.ini";
inline constexpr const char* kDefaultTncHost = "127.0.0.1";
inline constexpr int kDefaultTncPort = 8001;

inline constexpr int kDefaultSidsMaxAgeDays = 7;

struct Settings {
    std::string image_path;  // folder prefix of snapshot names, ends with "/"
    bool show_snapshot_button = true;
    std::string tnc_host = kDefaultTncHost;
    int tnc_port = kDefaultTncPort;

    // The beacon archive: on unless ARCHIVE=NO; ARCHIVE_PATH another file than the default.
    bool archive_on = true;
    std::string archive_path;

    // Sharing received frames with telemetry servers, each value as given when it is right
    // alone (whether sharing has all it needs is checked where it is used): SIDS_URL (several
    // separated by blanks), NORAD_ID, CALLSIGN, LATITUDE, LONGITUDE, and SIDS_MAX_AGE_DAYS
    // (whole days, 1 to 36500).
    std::vector<std::string> sids_urls;
    std::string norad_id;
    std::string callsign;
    std::string latitude;
    std::string longitude;
    int sids_max_age_days = kDefaultSidsMaxAgeDays;

    // The orbit, as given (see station_place.h): TLE_FILE, the element sets (a relative path
    // is taken from the settings folder), TLE_URL, where they are fetched from, and the
    // station's ALTITUDE (metres) and MIN_ELEVATION (degrees) for its passes beside LATITUDE
    // and LONGITUDE; empty ones are 0.
    std::string tle_file;
    std::string tle_url;
    std::string altitude;
    std::string min_elevation;
    std::optional<std::string> http_listen;  // HTTP_LISTEN, the station's web page
    // HTTP_HOSTS: names the web page answers to besides its own, blank- or comma-separated.
    std::vector<std::string> http_hosts;
};

// The words of a value separated by blanks or tabs, as SIDS_URL lists its servers.
std::vector<std::string> BlankSeparated(std::string_view value);

// A line of conf.ini that sets a key: "KEY = value", the key upper-cased, both without the
// blanks around them. Empty lines, lines starting with "#" and lines without "=" set none.
struct SettingLine {
    std::string key;
    std::string_view value;
};
std::optional<SettingLine> ReadSettingLine(std::string_view line);

// Something wrong in conf.ini: a value its key does not take or a line that is no setting
// (`wrong`: the key keeps its default), or a key no program of this system reads (skipped).
struct SettingProblem {
    int line = 0;     // counted from 1
    std::string key;  // upper-cased; empty for a line that names no key
    std::string reason;
    bool wrong = true;

    // "FILE:LINE: KEY: reason", as a compiler names a place in a file.
    std::string Text(std::string_view file) const;
};

struct SettingsCheck {
    Settings settings;                     // every wrong value replaced by its key's default
    std::vector<SettingProblem> problems;  // in the order of the lines
};

// Settings from conf.ini contents, each value checked as strictly as the command-line option
// that overrides it; `program_folder` gives the default image path.
// Lines "KEY = value": empty lines and lines starting (after blanks) with "#" are skipped, any
// other line without a key and "=" is a problem; the key is matched in any letter case, values keep
// theirs; the last line of a key wins. Keys: IMAGE_PATH, SCREENSHOT ("yes" or "no" in any case),
// TNC_HOST (a host name or address), TNC_PORT (1..65535), ARCHIVE ("yes" or "no"), ARCHIVE_PATH,
// and the sharing keys of Settings, whose values are checked as CheckSharing checks them (empty:
// not given). Keys read by other parts of the system (TLE_FILE, TLE_URL, ALTITUDE, MIN_ELEVATION,
// HTTP_LISTEN) are known and left to them.
SettingsCheck CheckSettings(std::string_view contents, const std::string& program_folder);

// The problems as one line, for a status line: each with its place, a wrong value saying that
// its key's default is used instead. Empty without problems.
std::string SettingsNotice(const std::vector<SettingProblem>& problems, std::string_view file);

// CheckSettings' settings, for a reader that tells no problems.
Settings ParseSettings(std::string_view contents, const std::string& program_folder);

// Settings from the conf.ini in `program_folder`; a missing file gives the defaults.
Settings ReadSettings(const std::string& program_folder);

// Where a snapshot of the window is saved for the input file `current_file`: `image_path`
// followed by the input's name with every "txt" in it turned into "bmp", or, for a name
// without "txt", its extension replaced by ".bmp". None when there is no input file or the
// picture or its PNG (ConvertedPath) would be the input file itself.
std::optional<std::string> SnapshotPath(const std::string& image_path,
                                        const std::string& current_file);

// Where the snapshot's PNG goes: the picture's path with the extension of its name replaced
// by ".png" (or ".png" added to a name without one); folders are never changed.
std::string ConvertedPath(const std::string& bmp_path);

}  // namespace kestrin
