#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "model/file_io.h"
#include "model/load_progress.h"

namespace kestrin {

// A register converted from the aircraft database of Debian's dump1090-mutability package
// (its html/db folder).
//
// The database is one JSON object per file, named by the upper-case hexadecimal start of the
// addresses it holds ("3C6.json"). Each key is the rest of an address, so that file name and
// key together give its six digits; its value is an object with the registration "r" and the
// ICAO type code "t", either of which may be missing. A key "children" lists the prefixes
// that have files of their own and is no aircraft.
//
// The register has one line per aircraft that has a registration or a type, ordered by
// address: the address in six hexadecimal digits; the old registration field with the
// registration too, where older registers keep it; the owner empty, since the database names
// no operator; the registration and the type code, the two texts a report row shows. Texts are
// Windows-1252; commas and line ends in them become blanks, since the register has no
// quoting. Lines end with CR LF.
struct RegisterConversion {
    std::string text;
    std::size_t aircraft = 0;
    std::optional<FileError> error;  // a folder without the database, a file not JSON
};

RegisterConversion ConvertAircraftDatabase(const std::string& database_folder);

// Converts the database and writes the register to `output_path`; the count of aircraft
// written, or the error that stopped it (nothing is written then).
struct RegisterImport {
    std::size_t aircraft = 0;
    std::optional<FileError> error;
};

RegisterImport MakeRegisterFile(const std::string& database_folder, const std::string& output_path);

}  // namespace kestrin
