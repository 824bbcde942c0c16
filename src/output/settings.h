#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

struct Settings {
    std::string image_path;        // folder prefix of snapshot names, ends with "/"
    bool show_snapshot_button = true;
    std::string tnc_host = "127.0.0.1";
    int tnc_port = 8001;
};

// Settings from conf.ini contents; `program_folder` gives the default image path.
Settings ParseSettings(std::string_view contents, const std::string& program_folder);

// Settings from the conf.ini in `program_folder`; a missing file gives the defaults.
Settings ReadSettings(const std::string& program_folder);

// Where a snapshot of the window is saved for the input file `current_file`; none when
// there is no input file or the name would be the input file itself.
std::optional<std::string> SnapshotPath(const std::string& image_path,
                                        const std::string& current_file);

// The converter's arguments for a saved snapshot (program "nconvert").
inline constexpr const char* kConverterProgram = "nconvert";

}  // namespace kestrin
