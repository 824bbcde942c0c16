#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/file_io.h"

namespace kestrin {

// conf.ini's text with `key` set to `value`: the last line that sets the key gets the new
// value, every other line stays as it was; a key that no line sets is added at the end.
// New lines end as the file's lines do (CR LF unless the file has LF ends only).
std::string WithSetting(std::string_view contents, std::string_view key, std::string_view value);

struct SettingValue {
    std::string_view key;
    std::string_view value;
};

// Sets keys in the settings file at `path`, creating it when it is missing. The file is
// replaced atomically (ReplaceFile), so its other lines are never lost: a file that exists
// but cannot be read is left alone and reported. `owner_only` for settings that hold a secret.
std::optional<FileError> StoreSettings(const std::string& path,
                                       std::span<const SettingValue> settings,
                                       bool owner_only = false);

}  // namespace kestrin
