#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/load_progress.h"

namespace kestrin {

// conf.ini's text with `key` set to `value`: the last line that sets the key gets the new
// value, every other line stays as it was; a key that no line sets is added at the end.
// New lines end as the file's lines do (CR LF unless the file has LF ends only).
std::string WithSetting(std::string_view contents, std::string_view key, std::string_view value);

// Sets a key in the conf.ini of `program_folder`, creating the folder and the file when
// they are missing.
std::optional<FileError> StoreSetting(const std::string& program_folder, std::string_view key,
                                      std::string_view value);

}  // namespace kestrin
