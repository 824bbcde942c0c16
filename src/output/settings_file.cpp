/*
 * Rewrites one key of the settings file and keeps every other line as written. SetsKey recognises
 * a line that sets a key, comparing the trimmed key without regard to case. WithSetting builds the
 * new text from it, and StoreSetting reads the file, applies WithSetting and writes the result
 * back.
 */
#include "output/settings_file.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "model/file_io.h"
#include "output/settings.h"

namespace kestrin {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool SetsKey(std::string_view line, std::string_view key) {
    if (line.empty() || line.front() == '#') return false;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view line_key = TrimBlanks(line.substr(0, equals));
    if (line_key.size() != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char a = line_key[i];
        // Only the line's side is upper-cased, so `key` matches only when given in upper case.
        const char upper = (a >= 'a' && a <= 'z') ? static_cast<char>(a - 'a' + 'A') : a;
        if (upper != key[i]) return false;
    }
    return true;
}

}  // namespace

std::string WithSetting(std::string_view contents, std::string_view key, std::string_view value) {
    const bool lf_only = contents.find("\r\n") == std::string_view::npos &&
                         contents.find('\n') != std::string_view::npos;
    // Text with no line ending at all, or with a CR LF anywhere, gets CR LF.
    const std::string_view line_end = lf_only ? "\n" : "\r\n";
    const std::string setting = std::string(key) + "=" + std::string(value);

    const std::vector<std::string_view> lines = SplitLines(contents);
    std::size_t last_setting = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only the last line setting the key is replaced; earlier ones stay, and because the
        // parser keeps a key's last value, the new one wins.
        if (SetsKey(lines[i], key)) last_setting = i;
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

std::optional<FileError> StoreSetting(const std::string& program_folder, std::string_view key,
                                      std::string_view value) {
    const std::string path = program_folder + "/" + kSettingsFileName;
    // The installed program's settings folder is made at the first change.
    std::error_code ignored;  // a folder that cannot be made fails the write below
    std::filesystem::create_directories(program_folder, ignored);
    std::string contents;
    ReadWholeFile(path, contents);  // a missing file is an empty one
    return WriteWholeFile(path, WithSetting(contents, key, value));
}

}  // namespace kestrin
