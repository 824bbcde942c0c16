#include "settings/settings_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "model/file_io.h"
#include "settings/settings.h"

namespace kestrin {

std::string WithSetting(std::string_view contents, std::string_view key, std::string_view value) {
    const bool lf_only = contents.find("\r\n") == std::string_view::npos &&
                         contents.find('\n') != std::string_view::npos;
    const std::string_view line_end = lf_only ? "\n" : "\r\n";
    const std::string setting = std::string(key) + "=" + std::string(value);

    const std::vector<std::string_view> lines = SplitLines(contents);
    std::size_t last_setting = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<SettingLine> setting = ReadSettingLine(lines[i]);
        if (setting && setting->key == key) last_setting = i;
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += i == last_setting ? std::string_view(setting) : lines[i];
        text += line_end;
    }
    if (last_setting == lines.size()) {
        text += setting;
        text += line_end;
    }
    return text;
}

std::optional<FileError> StoreSettings(const std::string& path,
                                       std::span<const SettingValue> settings, bool owner_only) {
    // The installed program's settings folder is made at the first change.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;  // a folder that cannot be made fails the write below
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    std::string contents;
    std::error_code missing;
    // A missing file is an empty one; a file that is there but cannot be read must not be
    // replaced by one that holds only the new keys.
    if (std::filesystem::exists(path, missing) || missing) {
        if (std::optional<FileError> error = ReadWholeFile(path, contents)) {
            return FileError{path,
                             "could not be read (" + error->reason + "), so it was left alone"};
        }
    }
    for (const SettingValue& setting : settings) {
        contents = WithSetting(contents, setting.key, setting.value);
    }
    return ReplaceFile(path, contents, owner_only);
}

}  // namespace kestrin
