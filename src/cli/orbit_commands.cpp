/*
 * Runs the --passes and --track commands: the first of the two words found among the arguments
 * picks the command, and the rest are parsed into OrbitOptions. Then the program's settings are
 * read and one element set is taken from --tle or the settings' TLE file. Passes are searched over
 * the station's place, which comes from the settings with options put in their place, and are
 * written as a table or as JSON lines. A track is sampled at a fixed step between --from and --to.
 * Command-line mistakes are thrown as UsageError and caught once in RunOrbitCommand, giving status
 * 2; file and model problems are printed and give 1.
 */
#include "orbit_commands.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_values.h"
#include "model/ascii.h"
#include "model/dates.h"
#include "model/file_io.h"
#include "orbit/pass_text.h"
#include "orbit/passes.h"
#include "orbit/tle.h"
#include "session/past_passes.h"
#include "settings/file_locations.h"
#include "settings/settings.h"
#include "settings/sharing.h"
#include "settings/station_place.h"

namespace kestrin {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Length of the pass search when --to is not given, in days from --from or from now.
constexpr double kDefaultDays = 7;
constexpr double kDefaultTrackStepS = 60;
// Cap on (to - from) / step for --track, checked before any point is computed.
constexpr double kMostTrackPoints = 1e6;

enum class Command { Passes, Track };

// The station fields stay as text here and are only checked by CheckStationPlace in PrintPasses,
// together with the settings they replace.
struct OrbitOptions {
    Command command = Command::Passes;
    std::optional<std::string> tle_path;
    std::optional<std::string> latitude;
    std::optional<std::string> longitude;
    std::optional<std::string> altitude;
    std::optional<std::string> min_elevation;
    std::optional<std::int64_t> from_s;
    std::optional<std::int64_t> to_s;
    std::optional<double> step_s;
    bool json = false;
};

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kestrin-decode: %s\n", message.c_str());
}

// "--latitude=51.5" gives "--latitude"; with no '=' the search finds nothing and the whole
// argument is kept.
std::string_view OptionName(std::string_view argument) {
    return argument.substr(0, argument.find('='));
}

// Where a --passes option for the station's place goes; none for any other argument.
std::optional<std::string>* StationOption(OrbitOptions& options, std::string_view argument) {
    // Under --track the station names are not options, so they fall through to the unknown-option
    // error.
    if (options.command != Command::Passes) return nullptr;
    const std::string_view name = OptionName(argument);
    if (name == "--latitude") return &options.latitude;
    if (name == "--longitude") return &options.longitude;
    if (name == "--altitude") return &options.altitude;
    if (name == "--min-elevation") return &options.min_elevation;
    return nullptr;
}

OrbitOptions ParseOrbitOptions(std::span<const std::string_view> arguments, Command command) {
    OrbitOptions options;
    options.command = command;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--passes" || argument == "--track") {
            // Both words pass the parse only when they match the chosen command, so asking for
            // both is refused here.
            if (argument != (command == Command::Passes ? "--passes" : "--track")) {
                throw UsageError{"--passes and --track exclude each other"};
            }
        } else if (argument == "--json") {
            options.json = true;
        } else if (auto path = OptionValue("--tle", "a file name", arguments, i)) {
            options.tle_path = std::move(path);
        } else if (auto time = OptionValue("--from", "a time", arguments, i)) {
            options.from_s = RangeTime(*time, RangeEnd::From, "--from");
        } else if (auto time = OptionValue("--to", "a time", arguments, i)) {
            options.to_s = RangeTime(*time, RangeEnd::To, "--to");
        } else if (std::optional<std::string>* station = StationOption(options, argument)) {
            *station = OptionValue(OptionName(argument), "a number", arguments, i);
        } else if (auto step = command == Command::Track
                                   ? OptionValue("--step", "a number of seconds", arguments, i)
                                   : std::nullopt) {
            const std::optional<double> seconds = ParseDecimalSetting(*step);
            // The negated comparison also refuses a NaN, for which every comparison is false.
            if (!seconds || !(*seconds >= 1)) {
                throw UsageError{"--step " + *step + ": not a number of seconds, 1 or more"};
            }
            options.step_s = seconds;
        } else {
            throw UsageError{"unknown option " + std::string(argument) + " for " +
                             (command == Command::Passes ? "--passes" : "--track")};
        }
    }
    // A track has no default range, unlike a pass search.
    if (command == Command::Track && (!options.from_s || !options.to_s)) {
        throw UsageError{"--track needs --from and --to"};
    }
    return options;
}

// The settings folder is handed back so that a relative TLE_FILE can be found from it.
Settings ProgramSettings(std::string& settings_folder) {
    const FileLocations locations = LocateFiles(ProgramLocationInputs(ProgramFolder()));
    settings_folder = locations.settings_folder;
    return ReadSettingsAt(locations);
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct ChosenElements {
    Elements elements;
    std::string path;
};

// The element set of --tle, else of TLE_FILE; NORAD_ID chooses among several.
std::optional<ChosenElements> LoadElements(const OrbitOptions& options, const Settings& settings,
                                           const std::string& settings_folder) {
    std::string path;
    if (options.tle_path) {
        path = *options.tle_path;
    } else if (!settings.tle_file.empty()) {
        path = settings.tle_file;
        // A relative name is joined to the settings folder: "elements.txt" becomes the folder
        // followed by "/elements.txt". The non-empty test above keeps front() valid.
        if (path.front() != '/') path = settings_folder + "/" + path;
    } else {
        throw UsageError{"no element sets: give --tle FILE or set TLE_FILE in conf.ini"};
    }
    std::optional<std::int64_t> norad_id;
    // A blank NORAD_ID leaves norad_id empty; otherwise a sharing problem on that field alone ends
    // the command, and problems with other fields are ignored.
    if (!TrimBlanks(settings.norad_id).empty()) {
        const SharingCheck sharing = CheckSharing(settings);
        for (const SharingProblem& problem : sharing.problems) {
            if (problem.field == SharingField::NoradId) {
                PrintError("conf.ini: " + problem.message);
                return std::nullopt;
            }
        }
        norad_id = sharing.sharing.station.norad_id;
    }
    const ElementsChoice choice = ReadElementsFile(path, norad_id);
    if (!choice.elements) {
        PrintError(choice.error);
        return std::nullopt;
    }
    return ChosenElements{*choice.elements, path};
}

void WarnIfOld(const Elements& elements, double at_s) {
    if (std::optional<std::string> old = OldElementsText(elements, at_s)) PrintError(*old);
}

int ReportModelError(Sgp4Error error, double at_s) {
    PrintError(std::string("the orbit ends at ") + DateTimeText(std::llround(at_s)) +
               " UTC: " + Sgp4ErrorText(error));
    return kExitFailure;
}

int PrintPasses(const OrbitOptions& options, const Settings& file_settings,
                const ChosenElements& chosen) {
    // Options take the place of the settings they name.
    Settings settings = file_settings;
    if (options.latitude) settings.latitude = *options.latitude;
    if (options.longitude) settings.longitude = *options.longitude;
    if (options.altitude) settings.altitude = *options.altitude;
    if (options.min_elevation) settings.min_elevation = *options.min_elevation;
    const StationPlaceCheck check = CheckStationPlace(settings);
    if (!check.problems.empty()) {
        std::string message;
        for (const std::string& problem : check.problems) message += " " + problem;
        throw UsageError{"the station's place (options or conf.ini):" + message};
    }
    const StationPlace& place = check.place;

    // Now, cut to whole seconds since the epoch.
    const double now_s =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    const double from_s = options.from_s ? static_cast<double>(*options.from_s) : now_s;
    // The end is inclusive: from 0 the default gives 604799, the last second of seven days.
    const double to_s =
        options.to_s ? static_cast<double>(*options.to_s) : from_s + kDefaultDays * 86400 - 1;
    // Checked after the defaults are filled in, so a --to alone that lies before now is refused
    // too.
    if (to_s < from_s) throw UsageError{"--to lies before --from"};
    WarnIfOld(chosen.elements, from_s);

    const Sgp4 model(chosen.elements);
    const Station station = OrbitStation(place);
    const PassSearch search = FindPasses(model, station, from_s, to_s);

    std::string out;
    if (options.json) {
        for (const Pass& pass : search.passes) out += PassJson(pass) + "\n";
    } else {
        out = PassTable(search.passes, chosen.elements, station, from_s, to_s);
    }
    // Passes found before the model failed are written before the failure is told.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (search.error) return ReportModelError(*search.error, search.error_s);
    return 0;
}

int PrintTrack(const OrbitOptions& options, const ChosenElements& chosen) {
    const double from_s = static_cast<double>(*options.from_s);
    const double to_s = static_cast<double>(*options.to_s);
    const double step_s = options.step_s.value_or(kDefaultTrackStepS);
    if (to_s < from_s) throw UsageError{"--to lies before --from"};
    // With the default 60 s step, a year (31536000 s) gives 525600 points and is taken; a 30-day
    // range at 1 s gives 2592000 and is refused.
    if ((to_s - from_s) / step_s > kMostTrackPoints) {
        throw UsageError{"--track gives a million points at most: take a larger --step"};
    }
    WarnIfOld(chosen.elements, from_s);
    const Sgp4 model(chosen.elements);
    const GroundTrack track = FindGroundTrack(model, from_s, to_s, step_s);
    std::string out;
    for (const TrackPoint& point : track.points) {
        if (options.json) {
            out += "{\"time\": \"" + PassTimeIso(point.time_s) +
                   "\", \"latitude\": " + Fixed(point.latitude_deg, 4) +
                   ", \"longitude\": " + Fixed(point.longitude_deg, 4) +
                   ", \"altitude_km\": " + Fixed(point.altitude_km, 2) + "}\n";
        } else {
            char line[96];
            std::snprintf(line, sizeof line, "%s  %9.4f  %9.4f  %8.2f\n",
                          DateTimeText(std::llround(point.time_s)).c_str(), point.latitude_deg,
                          point.longitude_deg, point.altitude_km);
            out += line;
        }
        // The text goes out in pieces of about 64 KiB, so a long track is never held whole.
        if (out.size() > (std::size_t{1} << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // As with passes, the points before the model's failure have been written by now.
    if (track.error) return ReportModelError(*track.error, track.error_s);
    return 0;
}

}  // namespace

std::optional<int> RunOrbitCommand(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    std::optional<Command> command;
    // The first of the two words found decides; a later different one is refused by
    // ParseOrbitOptions.
    for (const std::string_view argument : arguments) {
        if (argument == "--passes") command = Command::Passes;
        if (argument == "--track") command = Command::Track;
        if (command) break;
    }
    // No orbit command was asked for, so main parses the arguments as a decoding run.
    if (!command) return std::nullopt;
    try {
        const OrbitOptions options = ParseOrbitOptions(arguments, *command);
        std::string settings_folder;
        const Settings settings = ProgramSettings(settings_folder);
        const std::optional<ChosenElements> chosen =
            LoadElements(options, settings, settings_folder);
        if (!chosen) return kExitFailure;
        if (options.command == Command::Passes) return PrintPasses(options, settings, *chosen);
        return PrintTrack(options, *chosen);
    } catch (const UsageError& error) {
        PrintError(error.message);
        std::fputs("Try kestrin-decode --help.\n", stderr);
        return kExitUsage;
    }
}

}  // namespace kestrin
