/*
 * Turns kestrin-station's arguments and its settings file into a StationStart. Help and version
 * are looked for first. ReadCommandLine then gathers the rest into a CommandLine, and the settings
 * file is read and checked. Each option given overrides its setting before CheckSharing, the web
 * address, the archive place and ChooseOrbit fill StationOptions. Every step appends to one shared
 * problems list; any entry there makes the action Refuse, while warnings never do.
 */
#include "station/options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include "model/ascii.h"
#include "model/file_io.h"
#include "net/tle_fetcher.h"
#include "orbit/tle.h"
#include "settings/file_locations.h"
#include "settings/settings.h"

namespace kestrin {

namespace {

// What the command line says; none where it says nothing.
struct CommandLine {
    // An empty optional means the option was absent; a present one may hold an empty text, which
    // callers treat apart ("--archive=" switches the archive off). A repeated option keeps its
    // last value, since its slot is overwritten.
    std::optional<std::string> config;
    std::optional<std::string> tnc;
    std::optional<std::string> archive;
    std::optional<std::string> record;
    bool json = false;
    bool dry_run = false;
    bool passes = false;
    std::vector<std::string> sids;
    std::optional<std::string> norad;
    std::optional<std::string> callsign;
    std::optional<std::string> latitude;
    std::optional<std::string> longitude;
    std::optional<std::string> http;
    std::optional<std::string> http_hosts;
    std::optional<std::string> tle;
};

// Every option that takes a value. ValueSlot must give a slot for each name here except "--sids",
// which ReadCommandLine stores itself, because its result is dereferenced without a check.
constexpr std::string_view kValueOptions[] = {
    "--config",   "--tnc",      "--archive",   "--record", "--sids", "--norad",
    "--callsign", "--latitude", "--longitude", "--http",   "--tle",  "--http-hosts"};

std::optional<std::string>* ValueSlot(CommandLine& line, std::string_view name) {
    if (name == "--config") return &line.config;
    if (name == "--tnc") return &line.tnc;
    if (name == "--archive") return &line.archive;
    if (name == "--record") return &line.record;
    if (name == "--norad") return &line.norad;
    if (name == "--callsign") return &line.callsign;
    if (name == "--latitude") return &line.latitude;
    if (name == "--longitude") return &line.longitude;
    if (name == "--http") return &line.http;
    if (name == "--http-hosts") return &line.http_hosts;
    if (name == "--tle") return &line.tle;
    return nullptr;
}

// "--name VALUE" and "--name=VALUE" both; an empty value is a value (it clears a setting).
// A single "-" may start a value ("--longitude -70.5"), a double one only after "=".
CommandLine ReadCommandLine(std::span<const std::string_view> arguments,
                            std::vector<std::string>& problems) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--json") {
            line.json = true;
            continue;
        }
        if (argument == "--dry-run") {
            line.dry_run = true;
            continue;
        }
        if (argument == "--passes") {
            line.passes = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) ==
            std::end(kValueOptions)) {
            // "-x", "--jsn" or "--json=1" count as unknown options, "foo" as an unexpected
            // argument; parsing goes on so that every problem is listed.
            problems.push_back(argument.starts_with('-')
                                   ? "unknown option " + std::string(argument)
                                   : "unexpected argument " + std::string(argument));
            continue;
        }
        std::string value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && arguments[i + 1].starts_with("--")) {
            // "--tnc --json" forgot the host; taking "--json" as one would hide that. A value
            // that starts so goes as "--name=VALUE".
            problems.push_back(std::string(name) + " needs a value, not the option " +
                               std::string(arguments[i + 1]));
            continue;
        } else if (i + 1 < arguments.size()) {
            // Consumes the next argument, so the loop skips it; "--longitude -70.5" gets here
            // because "-70.5" does not start with "--".
            value = arguments[++i];
        } else {
            problems.push_back(std::string(name) + " needs a value");
            continue;
        }
        if (name == "--sids") {
            line.sids.push_back(std::move(value));
        } else {
            *ValueSlot(line, name) = std::move(value);
        }
    }
    return line;
}

// "HOST:PORT", "[IPv6]:PORT", or a host alone for the usual port.
bool ReadTnc(std::string_view text, std::string& host, int& port) {
    std::optional<std::string_view> port_text;
    // Brackets let an IPv6 address carry a port: "[::1]:8001" gives host "::1" and port 8001,
    // "[::1]" the default port, and "[::1]x" or a missing ']' fails.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port_text = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    } else {
        host = text;  // a host name, an IPv4 address or a bare IPv6 address
    }
    if (host.empty()) return false;
    port = kDefaultTncPort;
    if (!port_text) return true;
    // The whole port text must be a number from 1 to 65535: "8001x" fails the end check, the empty
    // port of "host:" fails from_chars, and "70000" fails the range.
    const auto [end, error] =
        std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
    return error == std::errc() && end == port_text->data() + port_text->size() && port >= 1 &&
           port <= 65535;
}

// The settings key of each sharing field, compared with the keys in wrong_keys, so each text must
// match how CheckSettings names that key.
std::string_view SharingKey(SharingField field) {
    switch (field) {
        case SharingField::Urls:
            return "SIDS_URL";
        case SharingField::NoradId:
            return "NORAD_ID";
        case SharingField::Callsign:
            return "CALLSIGN";
        case SharingField::Latitude:
            return "LATITUDE";
        case SharingField::Longitude:
            return "LONGITUDE";
        case SharingField::Archive:
            return "ARCHIVE";
    }
    return {};
}

bool GivenOnCommandLine(const CommandLine& line, SharingField field) {
    switch (field) {
        case SharingField::Urls:
            return !line.sids.empty();
        case SharingField::NoradId:
            return line.norad.has_value();
        case SharingField::Callsign:
            return line.callsign.has_value();
        case SharingField::Latitude:
            return line.latitude.has_value();
        case SharingField::Longitude:
            return line.longitude.has_value();
        case SharingField::Archive:
            return line.archive.has_value();
    }
    return false;
}

// The web page's "ADDR:PORT" or "[IPv6]:PORT", port 0 for any free one (tests); an empty
// text switches it off.
bool ReadListen(std::string_view text, std::string& address, int& port) {
    // Both outputs are reset first, so an empty text returns true with an empty address and port
    // 0, which StationOptions reads as the page switched off.
    address.clear();
    port = 0;
    if (text.empty()) return true;
    std::string_view port_text;
    // The bracket form needs "]:" and a port: "[::1]:8736" gives "::1" and 8736, while "[::1]"
    // alone fails.
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return false;
        address = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) return false;
        address = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    return !address.empty() && error == std::errc() && end == port_text.data() + port_text.size() &&
           port >= 0 && port <= 65535;
}

bool ReadableByOthers(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw; any status error gives false, so no warning is made.
    // status follows a symbolic link to its target.
    const std::filesystem::perms permissions = std::filesystem::status(path, error).permissions();
    if (error) return false;
    using std::filesystem::perms;
    // Any group or other bit counts, write or execute as well as read: mode 600 passes, 640 or 604
    // gives the warning.
    return (permissions & (perms::group_all | perms::others_all)) != perms::none;
}

// The elements and the place the passes need. A file named by --tle or TLE_FILE must hold the
// set wanted; the copy kept from TLE_URL may be missing until the first fetch.
void ChooseOrbit(const CommandLine& line, const Settings& settings, const SharingCheck& check,
                 StationOptions& options, std::vector<std::string>& problems) {
    // The folder of the settings file, empty for a bare name such as "conf.ini"; the kept copy
    // then goes in ".".
    const std::string settings_folder =
        std::filesystem::path(options.config_path).parent_path().string();
    // NORAD_ID is taken as CheckSharing read it, and only when its text is not blank; otherwise
    // norad_id stays none.
    if (!TrimBlanks(settings.norad_id).empty()) options.norad_id = check.sharing.station.norad_id;
    options.tle_url = settings.tle_url;
    options.kept_elements_path = (settings_folder.empty() ? std::string(".") : settings_folder) +
                                 "/" + kKeptElementsFileName;
    std::string path = line.tle.value_or(settings.tle_file);
    if (line.tle && path.empty()) problems.push_back("--tle needs a file");
    // Only a relative TLE_FILE moves beside the settings: with config "/etc/k/conf.ini", "sat.tle"
    // becomes "/etc/k/sat.tle". A relative --tle stays relative to the working folder.
    if (!line.tle && !path.empty() && path.front() != '/' && !settings_folder.empty()) {
        path = settings_folder + "/" + path;  // TLE_FILE is read beside the settings
    }
    if (!path.empty()) {
        // The named file is read now so that a wrong or missing set refuses the start; the path is
        // kept even when the read fails.
        const ElementsChoice choice = ReadElementsFile(path, options.norad_id);
        if (!choice.elements)
            problems.push_back((line.tle ? "--tle: " : "TLE_FILE: ") + choice.error);
        options.elements_path = path;
    } else if (!options.tle_url.empty() || std::filesystem::exists(options.kept_elements_path)) {
        options.elements_path = options.kept_elements_path;
    }
    const StationPlaceCheck place = CheckStationPlace(settings);
    // The place is kept only when it checks without problems; those problems count only for
    // --passes, below.
    if (place.problems.empty()) options.place = place.place;
    options.passes = line.passes;
    if (!line.passes) return;
    if (options.elements_path.empty()) {
        problems.push_back("--passes needs elements: give --tle FILE, or set TLE_FILE or TLE_URL");
    }
    for (const std::string& problem : place.problems) problems.push_back("--passes: " + problem);
}

}  // namespace

StationStart ParseStationOptions(std::span<const std::string_view> arguments,
                                 const Environment& environment) {
    StationStart start;
    // Help and version win wherever they stand, even as another option's value ("--config
    // --help"); nothing is then parsed or read.
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            start.action = StationStart::Action::Help;
            return start;
        }
        if (argument == "--version") {
            start.action = StationStart::Action::Version;
            return start;
        }
    }
    std::vector<std::string>& problems = start.problems;
    const CommandLine line = ReadCommandLine(arguments, problems);
    StationOptions& options = start.options;

    LocationInputs inputs;
    inputs.layout = ProgramLayout::Installed;
    inputs.environment = environment;
    options.config_path =
        line.config.value_or(LocateFiles(inputs).settings_folder + "/" + kSettingsFileName);
    std::string contents;
    std::error_code missing;
    // The error_code overload keeps a failing check from throwing. A missing default file leaves
    // contents empty, but a file named by --config is read even when missing, so that the failure
    // becomes a problem.
    const bool exists = std::filesystem::exists(options.config_path, missing);
    if (exists || line.config) {
        if (std::optional<FileError> error = ReadWholeFile(options.config_path, contents)) {
            problems.push_back("the settings file " + error->Message());
        }
    }
    const SettingsCheck file = CheckSettings(contents, "");
    // A wrong value ends the station: running with a default the operator did not choose
    // (another port, the archive on) would pass in silence. An unknown key may be a newer
    // version's, or a misspelt one: worth a warning, no reason to refuse.
    std::vector<std::string> wrong_keys;
    for (const SettingProblem& problem : file.problems) {
        (problem.wrong ? problems : start.warnings).push_back(problem.Text(options.config_path));
        if (problem.wrong) wrong_keys.push_back(problem.key);
    }
    Settings settings = file.settings;

    if (line.tnc) {
        // --tnc replaces host and port; the host is cleared first so that no path through a failed
        // read keeps TNC_HOST.
        settings.tnc_host.clear();
        if (!ReadTnc(*line.tnc, settings.tnc_host, settings.tnc_port)) {
            problems.push_back("--tnc " + *line.tnc +
                               ": give HOST:PORT, the port a number from 1 to 65535");
        }
    }
    if (line.archive) {
        settings.archive_on = !line.archive->empty();
        settings.archive_path = *line.archive;
    }
    // --sids replaces the SIDS_URL list as a whole, unlike --http-hosts, which adds.
    if (!line.sids.empty()) settings.sids_urls = line.sids;
    if (line.norad) settings.norad_id = *line.norad;
    if (line.callsign) settings.callsign = *line.callsign;
    if (line.latitude) settings.latitude = *line.latitude;
    if (line.longitude) settings.longitude = *line.longitude;

    const SharingCheck check = CheckSharing(settings);
    for (const SharingProblem& problem : check.problems) {
        // A wrong value of the file was told with its line; that sharing then lacks the value
        // is the same problem, unless the command line gave it.
        const std::string_view key = SharingKey(problem.field);
        // Example: NORAD_ID=abc in the file is refused with its line, so CheckSharing's complaint
        // about the NORAD ID is dropped; with --norad abc it is told, since that value came from
        // the command line.
        const bool told = std::find(wrong_keys.begin(), wrong_keys.end(), key) != wrong_keys.end();
        if (!told || GivenOnCommandLine(line, problem.field)) problems.push_back(problem.message);
    }
    options.sharing = check.sharing;
    options.tnc_host = settings.tnc_host;
    options.tnc_port = settings.tnc_port;
    options.json = line.json;
    options.dry_run = line.dry_run;
    options.record_folder = line.record.value_or("");
    // The default page address stands unless --http or HTTP_LISTEN is present; "--http=" is
    // present but empty, so ReadListen switches the page off.
    options.http_address = std::string(kDefaultHttpAddress);
    options.http_port = kDefaultHttpPort;
    if (const std::optional<std::string> listen = line.http ? line.http : settings.http_listen) {
        if (!ReadListen(*listen, options.http_address, options.http_port)) {
            problems.push_back((line.http ? "--http " : "HTTP_LISTEN ") + *listen +
                               ": give ADDR:PORT, the port a number from 1 to 65535, or "
                               "nothing to switch the web page off");
        }
    }
    options.http_hosts = settings.http_hosts;
    if (line.http_hosts) {
        // Commas become blanks so that "proxy,station" and "proxy station" both split into two
        // names, added after the HTTP_HOSTS ones.
        std::string blanks = *line.http_hosts;
        std::replace(blanks.begin(), blanks.end(), ',', ' ');
        for (std::string& name : BlankSeparated(blanks))
            options.http_hosts.push_back(std::move(name));
    }
    if (line.record && line.record->empty()) problems.push_back("--record needs a folder");
    if (settings.archive_on) {
        // Without a home the default would be a folder under "/".
        if (!settings.archive_path.empty() || !environment.home.empty() ||
            environment.xdg_data_home.starts_with('/')) {
            // Reached with an explicit path, with HOME, or with an absolute XDG_DATA_HOME; a
            // relative XDG_DATA_HOME alone leads to the problem below.
            options.archive_path = ArchivePath(LocateFiles(inputs), settings);
        } else {
            problems.push_back(
                "no place for the archive: neither XDG_DATA_HOME nor HOME is set; "
                "give --archive FILE");
        }
    }

    if (check.sharing.HoldsCredentials()) {
        // Credentials from --sids are warned about whatever the file's mode, as the list then
        // comes from the command line; only otherwise is the file's mode checked. Both are
        // warnings, never refusals.
        if (!line.sids.empty()) {
            start.warnings.push_back(
                "a password given on the command line can be seen by other users of this "
                "machine; SIDS_URL in the settings file, readable by its owner only, keeps it");
        } else if (ReadableByOthers(options.config_path)) {
            start.warnings.push_back(options.config_path +
                                     " holds a password and other users may read it; make it "
                                     "readable by its owner only (chmod 600)");
        }
    }
    ChooseOrbit(line, settings, check, options, problems);
    // A problem from any step refuses, yet options stays filled as far as parsing got.
    if (!problems.empty()) start.action = StationStart::Action::Refuse;
    return start;
}

}  // namespace kestrin
