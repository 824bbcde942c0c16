// The aircraft database importer fed an arbitrary file 3C.json. Properties: it either fails
// with a message naming the file or writes a register whose lines are an address of the
// file's prefix and four fields without a comma or line end inside, in rising address order,
// and which the register loader reads back to as many aircraft.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "adsb/aircraft_register.h"
#include "adsb/register_import.h"
#include "fuzz_check.h"
#include "model/file_io.h"

namespace {

// A folder of this process's own, holding the one database file each input becomes.
std::filesystem::path DatabaseFolder() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kestrin_fuzz_database_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::filesystem::path folder = DatabaseFolder();
    const std::string file = (folder / "3C.json").string();
    FUZZ_CHECK(!WriteWholeFile(file, fuzz::AsText(data, size)));
    const RegisterConversion conversion = ConvertAircraftDatabase(folder.string());
    std::filesystem::remove_all(folder);
    if (conversion.error) {
        FUZZ_CHECK(conversion.error->path == file);
        FUZZ_CHECK(!conversion.error->reason.empty());
        FUZZ_CHECK(conversion.text.empty());
        return 0;
    }
    const auto lines = SplitLines(conversion.text);
    FUZZ_CHECK(lines.size() == conversion.aircraft + 1);
    std::string previous;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        FUZZ_CHECK(line.size() >= 6 && line.substr(0, 2) == "3C");
        FUZZ_CHECK(std::string(line.substr(0, 6)) > previous);
        previous = line.substr(0, 6);
        std::size_t commas = 0;
        for (const char c : line) {
            if (c == ',') ++commas;
            FUZZ_CHECK(c != '\n' && c != '\r');
        }
        FUZZ_CHECK(commas == 4);
    }
    AircraftRegister aircraft;
    aircraft.LoadText(conversion.text);
    FUZZ_CHECK(aircraft.size() == conversion.aircraft);
    return 0;
}
