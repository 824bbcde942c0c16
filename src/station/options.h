#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/file_locations.h"
#include "settings/sharing.h"
#include "settings/station_place.h"
#include "web/server.h"

// kestrin-station's command line over its settings file: what the station is to do.
namespace kestrin {

struct StationOptions {
    std::string config_path;  // the settings file read (it may not exist)
    std::string tnc_host;
    int tnc_port = 0;
    std::string archive_path;   // empty: the archive is off
    std::string record_folder;  // empty: nothing is recorded
    bool json = false;
    bool dry_run = false;
    SharingSettings sharing;
    // The web page's address, off when empty (the command line's default is
    // kDefaultHttpAddress:kDefaultHttpPort). Port 0 takes any free port.
    std::string http_address;
    int http_port = 0;
    // Names the page answers to besides its own: HTTP_HOSTS and --http-hosts together.
    std::vector<std::string> http_hosts;
    // The orbit's elements: --tle, else TLE_FILE, else the copy kept from TLE_URL (which may
    // not exist yet); empty when there are none.
    std::string elements_path;
    std::string tle_url;                   // fetched at start and daily into kept_elements_path
    std::string kept_elements_path;        // beside the settings file
    std::optional<std::int64_t> norad_id;  // chooses among several element sets
    std::optional<StationPlace> place;     // none without LATITUDE and LONGITUDE
    bool passes = false;                   // print the next passes and end
};

struct StationStart {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    StationOptions options;
    std::vector<std::string> problems;  // why it refuses to run, one sentence each
    std::vector<std::string> warnings;  // worth a log line, but no reason to refuse
};

inline constexpr std::string_view kStationUsage =
    "Usage: kestrin-station [--config FILE] [--tnc HOST:PORT] [--archive FILE] [--record DIR]\n"
    "                       [--json] [--sids URL]... [--norad ID] [--callsign CALL]\n"
    "                       [--latitude DEG] [--longitude DEG] [--dry-run] [--http ADDR:PORT]\n"
    "                       [--tle FILE] [--passes]\n"
    "Receives KESTRIN beacons from a sound modem or TNC serving KISS over TCP, keeps each in\n"
    "the archive and forwards it to telemetry servers (SiDS). Runs until SIGTERM or SIGINT.\n"
    "Options given override the settings file.\n"
    "\n"
    "  --config FILE      settings file (default: $XDG_CONFIG_HOME/kestrin/conf.ini)\n"
    "  --tnc HOST:PORT    the KISS TCP server (default: TNC_HOST and TNC_PORT, else\n"
    "                     127.0.0.1:8001)\n"
    "  --archive FILE     the archive (default: ARCHIVE_PATH, else the window's archive)\n"
    "  --record DIR       record the stream as DIR/live-YYYYMMDD-HHMMSS.kss, a new file\n"
    "                     each UTC day\n"
    "  --json             print each beacon as a JSON line on the standard output\n"
    "  --sids URL         forward each beacon to this SiDS server; may be given more than\n"
    "                     once (default: SIDS_URL)\n"
    "  --norad ID         the satellite's NORAD ID (default: NORAD_ID)\n"
    "  --callsign CALL    the station's callsign (default: CALLSIGN)\n"
    "  --latitude DEG     the station's latitude, north positive (default: LATITUDE)\n"
    "  --longitude DEG    the station's longitude, east positive (default: LONGITUDE)\n"
    "  --dry-run          print each request instead of sending it; queue nothing\n"
    "  --http ADDR:PORT   serve the station's read-only web page there (default:\n"
    "                     HTTP_LISTEN, else 127.0.0.1:8736); --http= switches it off\n"
    "  --http-hosts NAMES more names the page answers to (comma-separated; added to\n"
    "                     HTTP_HOSTS): a reverse proxy's, the station's DNS name\n"
    "  --tle FILE         the satellite's two-line elements (default: TLE_FILE, else the\n"
    "                     copy kept from TLE_URL); the station logs its next pass\n"
    "  --passes           print the next 7 days of passes over the station (LATITUDE,\n"
    "                     LONGITUDE, ALTITUDE, MIN_ELEVATION) and end\n"
    "  --help, --version  show this text / the version\n";

// Reads the command line (without the program's name) over the settings file, which is
// --config or $XDG_CONFIG_HOME/kestrin/conf.ini ($HOME/.config/... without the variable), the
// file the installed window uses too; the archive's default is the window's as well.
// A settings file named by --config must exist; the default one may not. A wrong value or line
// in it refuses the start, naming FILE:LINE; a key no program reads is a warning.
StationStart ParseStationOptions(std::span<const std::string_view> arguments,
                                 const Environment& environment);

}  // namespace kestrin
