#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/load_progress.h"

namespace kestrin {

// Reads a whole file as bytes into `contents`; on failure `contents` is left alone.
std::optional<FileError> ReadWholeFile(const std::string& path, std::string& contents);

// Creates or replaces a file with `contents`; reports a file that could not be created or
// fully written (never success for a partial file).
std::optional<FileError> WriteWholeFile(const std::string& path, std::string_view contents);

// The lines of a text file's contents. A line ends at CR LF or at a lone CR; a lone LF does
// not end a line - unless the text holds no CR LF at all, in which case every LF ends a line
// too (files written on this platform). A line end at the very end gives no extra empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// The folder that holds the running program, without a trailing "/"; "." when unknown.
std::string ProgramFolder();

}  // namespace kestrin
