/*
 * Decides where the program's settings, aircraft register, recordings, archive, exports and
 * snapshots live. ProgramLocationInputs gathers the facts: the layout, detected from a marker file
 * under the install prefix's share folder, and HOME and the XDG variables, with the password
 * database standing in for an unset HOME. LocateFiles turns these inputs into folders without
 * trailing slashes, and it touches the disk only to look for the user's own register. The settings
 * helpers then read conf.ini from the chosen settings folder, and MakeFolder creates a folder
 * before anything is written into it.
 */
#include "settings/file_locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "model/file_io.h"

namespace kestrin {

namespace {

constexpr const char* kProgramFolderName = "kestrin";
constexpr const char* kRegisterFileName = "aircraft_db.csv";
constexpr const char* kArchiveFileName = "archive.sqlite";

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string PasswordHome() {
    // sysconf gives -1 when the system sets no limit, and then a fixed 16384-byte buffer is used
    // instead.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup, no entry for this user, or an entry without a home folder all give an empty
    // HOME.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The XDG base folder: the variable when it holds an absolute path, else HOME's default.
std::string BaseFolder(const std::string& variable, const std::string& home,
                       const char* default_below_home) {
    // A relative value is treated as if unset, so HOME plus the default is used.
    if (!variable.empty() && variable.front() == '/') return WithoutTrailingSlash(variable);
    return WithoutTrailingSlash(home) + "/" + default_below_home;
}

std::string UserFolder(const std::string& given, const std::string& home,
                       const char* default_below_home) {
    // Unlike BaseFolder, a given folder is taken whether or not it is absolute. With none given,
    // HOME "/home/u/" gives "/home/u/Documents/KESTRIN".
    const std::string base = given.empty() ? WithoutTrailingSlash(home) + "/" + default_below_home
                                           : WithoutTrailingSlash(given);
    return base + "/" + kUserFolderName;
}

bool IsFile(const std::string& path) {
    // The error_code overload turns a missing or unreadable path into false rather than an
    // exception.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string InstalledDataFolder(const std::string& program_folder) {
    // The path is resolved lexically, without touching the disk or following links: "/opt/k/bin"
    // becomes "/opt/k/share/kestrin".
    const std::filesystem::path data =
        (std::filesystem::path(program_folder) / ".." / "share" / kProgramFolderName)
            .lexically_normal();
    return WithoutTrailingSlash(data.string());
}

ProgramLayout DetectLayout(const std::string& program_folder) {
    return IsFile(InstalledDataFolder(program_folder) + "/" + kInstalledMarkName)
               ? ProgramLayout::Installed
               : ProgramLayout::Portable;
}

Environment CurrentEnvironment() {
    Environment environment{Variable("HOME"), Variable("XDG_CONFIG_HOME"),
                            Variable("XDG_DATA_HOME")};
    // HOME as set wins even when it differs from the password database; only an empty one is
    // looked up.
    if (environment.home.empty()) environment.home = PasswordHome();
    return environment;
}

LocationInputs ProgramLocationInputs(const std::string& program_folder) {
    LocationInputs inputs;
    inputs.program_folder = program_folder;
    inputs.layout = DetectLayout(program_folder);
    inputs.installed_data_folder = InstalledDataFolder(program_folder);
    inputs.environment = CurrentEnvironment();
    return inputs;
}

FileLocations LocateFiles(const LocationInputs& inputs) {
    const Environment& environment = inputs.environment;
    const std::string program = WithoutTrailingSlash(inputs.program_folder);
    const std::string user_data =
        BaseFolder(environment.xdg_data_home, environment.home, ".local/share") + "/" +
        kProgramFolderName;

    FileLocations locations;
    // This is set before the portable return, so both layouts keep the archive in the user's data
    // folder.
    locations.archive_folder = user_data;
    if (inputs.layout == ProgramLayout::Portable) {
        locations.settings_folder = program;
        locations.register_path = program + "/" + kRegisterFileName;
        locations.recordings_folder = program;
        locations.export_folder = program;
        locations.snapshot_folder = program;
        return locations;
    }

    const std::string user_config =
        BaseFolder(environment.xdg_config_home, environment.home, ".config") + "/" +
        kProgramFolderName;
    const std::string user_register = user_config + "/" + kRegisterFileName;
    locations.settings_folder = user_config;
    // The user's own register replaces the one installed for everybody.
    locations.register_path =
        IsFile(user_register)
            ? user_register
            : WithoutTrailingSlash(inputs.installed_data_folder) + "/" + kRegisterFileName;
    locations.recordings_folder = user_data;
    locations.export_folder = UserFolder(inputs.documents_folder, environment.home, "Documents");
    locations.snapshot_folder = UserFolder(inputs.pictures_folder, environment.home, "Pictures");
    return locations;
}

std::string SettingsFilePath(const FileLocations& locations) {
    return locations.settings_folder + "/" + kSettingsFileName;
}

SettingsCheck CheckSettingsAt(const FileLocations& locations) {
    std::string contents;
    if (ReadWholeFile(SettingsFilePath(locations), contents)) contents.clear();
    // The snapshot folder takes the place of CheckSettings' program folder, so the default image
    // path becomes the snapshot folder followed by "/".
    return CheckSettings(contents, locations.snapshot_folder);
}

Settings ReadSettingsAt(const FileLocations& locations) {
    return CheckSettingsAt(locations).settings;
}

std::optional<FileError> MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories succeeds quietly when the folder already exists.
    if (error) return FileError{folder, error.message()};
    // create_directories reports no error for a file standing where the folder should be.
    if (!std::filesystem::is_directory(folder, error)) {
        return FileError{folder, "not a folder"};
    }
    return std::nullopt;
}

std::string ArchivePath(const FileLocations& locations, const Settings& settings) {
    // A non-empty ARCHIVE_PATH is used exactly as written, relative or not.
    if (!settings.archive_path.empty()) return settings.archive_path;
    return locations.archive_folder + "/" + kArchiveFileName;
}

}  // namespace kestrin
