#pragma once

#include <optional>
#include <string>

#include "model/file_io.h"
#include "settings/settings.h"

namespace kestrin {

// How the program came onto this machine. A portable program (its build tree, or a folder
// the user copied it to) keeps its files beside itself; an installed one keeps them in the
// user's folders, since it may not write beside itself and must not when run as root.
enum class ProgramLayout { Portable, Installed };

// The file that marks an installed program, in its data folder. Every install writes it; a
// build tree and a folder the user copied the programs to have none.
inline constexpr const char* kInstalledMarkName = "installed";

// The data folder of an install prefix for a program in `program_folder` (its "bin"):
// "../share/kestrin", so an installed tree can be moved as a whole.
std::string InstalledDataFolder(const std::string& program_folder);

// Installed when the data folder beside `program_folder` holds the mark, portable otherwise.
// Whether a folder is writable says nothing here: root can write anywhere.
ProgramLayout DetectLayout(const std::string& program_folder);

// The variables the user's folders come from; empty when unset.
struct Environment {
    std::string home;             // HOME
    std::string xdg_config_home;  // XDG_CONFIG_HOME
    std::string xdg_data_home;    // XDG_DATA_HOME
};

// This process's environment; HOME falls back to the password database when unset.
Environment CurrentEnvironment();

// What the places depend on. The window passes Qt's documents and pictures folders, as the
// user's desktop names them; a program without them leaves them empty and gets HOME's
// Documents and Pictures.
struct LocationInputs {
    ProgramLayout layout = ProgramLayout::Portable;
    std::string program_folder;
    std::string installed_data_folder;  // InstalledDataFolder(program_folder), as a rule
    Environment environment;
    std::string documents_folder;
    std::string pictures_folder;
};

// Where the program reads and writes its files. Folders are without a trailing "/" and may
// not exist yet: MakeFolder them before writing.
struct FileLocations {
    std::string settings_folder;  // conf.ini is read from and stored into it
    std::string register_path;    // aircraft_db.csv to read
    std::string recordings_folder;
    std::string archive_folder;   // always the user's data folder, whatever the layout
    std::string export_folder;    // adbs.csv
    std::string snapshot_folder;  // snapshots when conf.ini sets no IMAGE_PATH
};

// The name of the folder the installed program makes in the user's documents and pictures.
inline constexpr const char* kUserFolderName = "KESTRIN";

// The places for `inputs`. Portable: everything beside the program, except the archive.
// Installed: conf.ini in $XDG_CONFIG_HOME/kestrin; aircraft_db.csv from there, or from the
// installed data folder when the user has none; recordings and the archive in
// $XDG_DATA_HOME/kestrin; adbs.csv in documents/KESTRIN; snapshots in pictures/KESTRIN.
// An XDG variable that is empty or not an absolute path counts as unset, so HOME/.config
// and HOME/.local/share stand in.
FileLocations LocateFiles(const LocationInputs& inputs);

// The inputs for a program in `program_folder`, in this process's environment; the documents
// and pictures folders are left to the caller (empty: HOME's).
LocationInputs ProgramLocationInputs(const std::string& program_folder);

// conf.ini in the settings folder.
std::string SettingsFilePath(const FileLocations& locations);

// The settings of conf.ini in the settings folder, with the snapshot folder as the default
// image path, and what is wrong in it; a missing file gives the defaults.
SettingsCheck CheckSettingsAt(const FileLocations& locations);
Settings ReadSettingsAt(const FileLocations& locations);

// The archive the settings choose: ARCHIVE_PATH, else archive.sqlite in the archive folder.
std::string ArchivePath(const FileLocations& locations, const Settings& settings);

// Creates `folder` and its parents when missing.
std::optional<FileError> MakeFolder(const std::string& folder);

}  // namespace kestrin
