/*
 * Converts a folder of per-prefix JSON aircraft files into the register text and can write it to a
 * file. The file names are listed and sorted, and each file is parsed into one map keyed by
 * address. Because of the map, a later file overrides an earlier entry for the same address, and
 * the output comes out ordered by address. The map is then written out as CSV lines under a fixed
 * header. The first folder or file error stops the whole conversion, and no text is written in
 * that case.
 */
#include "adsb/register_import.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/file_io.h"
#include "model/code_page.h"

namespace kestrin {

namespace {

constexpr std::size_t kAddressDigits = 6;
constexpr const char* kRegisterHeader = "icao,reg,owner,registration,type";

struct Aircraft {
    std::string registration;
    std::string type;
};

bool IsHexDigits(std::string_view text) {
    // Empty text fails the test, so an empty key or stem is rejected.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// The address of a file's prefix and one of its keys; none unless they make six digits.
std::optional<std::uint32_t> Address(std::string_view prefix, std::string_view key) {
    // The stem rule below leaves at most five prefix digits, so every key has at least one digit.
    // For example, prefix "3C6" and key "5A1" give 0x3C65A1. Six hexadecimal digits always fit in
    // the stoul result.
    if (!IsHexDigits(key) || prefix.size() + key.size() != kAddressDigits) return std::nullopt;
    std::string digits(prefix);
    digits += key;
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

// A register field: Windows-1252, and nothing that would split the line or the fields.
std::string FieldText(const nlohmann::json& aircraft, const char* name) {
    const auto found = aircraft.find(name);
    // Missing fields and fields that are not strings, such as numbers or null, both give empty
    // text.
    if (found == aircraft.end() || !found->is_string()) return {};
    std::string text = Utf8ToCp1252(found->get_ref<const std::string&>());
    for (char& c : text) {
        if (c == ',' || c == '\r' || c == '\n') c = ' ';
    }
    // Blanks are trimmed after the separators are replaced, so " A,B " gives "A B" and a field of
    // only blanks gives empty text.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The database's files by name, so that the register does not depend on the folder's order.
std::optional<FileError> ListDatabaseFiles(const std::string& folder,
                                           std::vector<std::filesystem::path>& files) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable folder as a FileError instead of
    // throwing an exception.
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return FileError{folder, error.message()};
    for (const auto& entry : entries) {
        const std::filesystem::path& path = entry.path();
        // Other files (its README) are no part of the index.
        if (path.extension() != ".json" || !IsHexDigits(path.stem().string())) continue;
        // A stem of six or more digits would leave no digit for the keys to supply.
        if (path.stem().string().size() >= kAddressDigits) continue;
        files.push_back(path);
    }
    if (files.empty()) {
        return FileError{folder, "holds no aircraft database (files such as 3C6.json)"};
    }
    // Sorting fixes which entry wins when two files yield the same address. For example, "3C.json"
    // sorts before "3C6.json", so an address listed in both takes the value from "3C6.json".
    std::sort(files.begin(), files.end());
    return std::nullopt;
}

std::optional<FileError> ReadDatabaseFile(const std::filesystem::path& path,
                                          std::map<std::uint32_t, Aircraft>& aircraft) {
    std::string contents;
    if (auto error = ReadWholeFile(path.string(), contents)) return error;
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(contents);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's text starts with its own tag in brackets: the user needs the rest.
        std::string_view what = error.what();
        // Everything up to and including the first "] " is dropped. A message without that tag is
        // kept whole.
        if (const std::size_t tag_end = what.find("] "); tag_end != std::string_view::npos) {
            what.remove_prefix(tag_end + 2);
        }
        return FileError{path.string(), "not valid JSON: " + std::string(what)};
    }
    if (!document.is_object()) {
        return FileError{path.string(), "not a JSON object of aircraft by address"};
    }
    const std::string prefix = path.stem().string();
    for (const auto& [key, value] : document.items()) {
        if (key == "children" || !value.is_object()) continue;
        const std::optional<std::uint32_t> address = Address(prefix, key);
        // Address 0 is never kept.
        if (!address || *address == 0) continue;
        Aircraft entry{FieldText(value, "r"), FieldText(value, "t")};
        if (entry.registration.empty() && entry.type.empty()) continue;
        // Assignment, rather than insertion, is what lets a later file replace an earlier entry.
        aircraft[*address] = std::move(entry);
    }
    return std::nullopt;
}

// Writes exactly six upper-case digits, from shift 20 down to shift 0, and ignores any bits above
// 24. For example, 0xABC gives "000ABC".
void AppendAddress(std::string& line, std::uint32_t address) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 20; shift >= 0; shift -= 4) line += kDigits[(address >> shift) & 0xF];
}

}  // namespace

RegisterConversion ConvertAircraftDatabase(const std::string& database_folder) {
    RegisterConversion conversion;
    std::vector<std::filesystem::path> files;
    // The assignment inside the condition stores the error in the result, which is returned as it
    // stands.
    if ((conversion.error = ListDatabaseFiles(database_folder, files))) return conversion;
    std::map<std::uint32_t, Aircraft> aircraft;
    for (const std::filesystem::path& file : files) {
        if ((conversion.error = ReadDatabaseFile(file, aircraft))) return conversion;
    }
    std::string& text = conversion.text;
    text.reserve(aircraft.size() * 32);
    text += kRegisterHeader;
    text += "\r\n";
    for (const auto& [address, entry] : aircraft) {
        AppendAddress(text, address);
        text += ',';
        text += entry.registration;
        // Following the header, the registration fills both the reg and the registration columns,
        // and the owner column between them stays empty.
        text += ",,";
        text += entry.registration;
        text += ',';
        text += entry.type;
        text += "\r\n";
    }
    // This count equals the number of lines after the header.
    conversion.aircraft = aircraft.size();
    return conversion;
}

RegisterImport MakeRegisterFile(const std::string& database_folder,
                                const std::string& output_path) {
    RegisterConversion conversion = ConvertAircraftDatabase(database_folder);
    if (conversion.error) return {0, std::move(conversion.error)};
    // The user's configuration folder may not exist before the first register.
    const std::filesystem::path parent = std::filesystem::path(output_path).parent_path();
    std::error_code ignored;  // a folder that cannot be made fails the write below
    // Errors from making the folders are ignored, because WriteWholeFile then reports the failure
    // itself.
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    if (auto error = WriteWholeFile(output_path, conversion.text)) return {0, std::move(error)};
    return {conversion.aircraft, std::nullopt};
}

}  // namespace kestrin
