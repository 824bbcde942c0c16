/*
 * Tests the conversion of an aircraft database folder into a register CSV. ConvertAircraftDatabase
 * returns the text and the aircraft count, and MakeRegisterFile writes that text to a path, which
 * LoadAircraftRegister must then read back entry by entry. The failure cases check three things:
 * the error names the folder or JSON file at fault, its reason carries no raw JSON-library
 * exception text, and no output file is left behind.
 */
#include "adsb/register_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "adsb/aircraft_register.h"
#include "model/file_io.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

using testing_support::FileTest;

// KESTRIN_TEST_DATA is a macro naming the test data folder; the database is its aircraft_database
// subfolder.
const std::string kDatabase = std::string(KESTRIN_TEST_DATA) + "/aircraft_database";

// tests/data/aircraft_database by its README: every aircraft with a text, by address.
constexpr const char* kExpectedRegister =
    "icao,reg,owner,registration,type\r\n"
    "300A1F,I-PDVD,,I-PDVD,P06T\r\n"
    "3C4000,,,,A320\r\n"
    "3C60B2,D-AZEM,,D-AZEM,\r\n"
    "3C60C1,D-ABC X,,D-ABC X,B738\r\n"
    "3C6444,D-AIBD,,D-AIBD,A319\r\n"
    "3C65F0,D-E\xD6LM,,D-E\xD6LM,C172\r\n"
    "3FE77A,MM62226,,MM62226,B762\r\n";

// The whole text is compared byte for byte, so the header, the column order, the CRLF line ends
// and the ascending address order are all checked. The count of 7 matches the seven data rows.
TEST(ConvertAircraftDatabase, GivesOneLinePerAircraftInAddressOrder) {
    const RegisterConversion conversion = ConvertAircraftDatabase(kDatabase);
    ASSERT_FALSE(conversion.error) << conversion.error->Message();
    EXPECT_EQ(conversion.text, kExpectedRegister);
    EXPECT_EQ(conversion.aircraft, 7u);
}

// Gives each test the fresh folder_ and the Write helper of FileTest.
class MakeRegisterFileTest : public FileTest {};

TEST_F(MakeRegisterFileTest, WritesARegisterThatReportRowsReadBack) {
    // The user's configuration folder need not exist yet.
    const std::string output = (folder_ / "config" / "kestrin" / "aircraft_db.csv").string();
    // MakeRegisterFile must create the missing config/kestrin folders on the way to the output
    // path.
    const RegisterImport import = MakeRegisterFile(kDatabase, output);
    ASSERT_FALSE(import.error) << import.error->Message();
    EXPECT_EQ(import.aircraft, 7u);

    // Reading the file back through LoadAircraftRegister checks that what MakeRegisterFile writes
    // is a format that loader accepts, not only equal text.
    const AircraftRegister aircraft = LoadAircraftRegister(output);
    EXPECT_EQ(aircraft.size(), 7u);
    struct Lookup {
        std::int64_t address;
        const char* registration;
        const char* type;
    };
    // Each case pairs an address with the registration and type that LookupAircraft must return;
    // its trailing comment names the part of the conversion it exercises.
    const Lookup lookups[] = {
        {0x3C6444, "D-AIBD", "A319"},     // registration and type
        {0x3C4000, "", "A320"},           // a type only
        {0x3C60B2, "D-AZEM", ""},         // a registration only
        {0x3FE77A, "MM62226", "B762"},    // a file that also has an index entry
        {0x3C60C1, "D-ABC X", "B738"},    // the comma would have split the line
        {0x3C65F0, "D-E\xD6LM", "C172"},  // Windows-1252, as every core text
        {0x3C4A1B, "", ""},               // no text at all: not in the register
        {0x3001F1, "", ""},               // a key too short for the file's prefix
    };
    for (const Lookup& lookup : lookups) {
        const RegisterEntry* entry = aircraft.LookupAircraft(lookup.address);
        // The address is streamed in hex so that a failing case names it the way the register file
        // writes it.
        ASSERT_NE(entry, nullptr) << std::hex << lookup.address;
        EXPECT_EQ(entry->registration, lookup.registration) << std::hex << lookup.address;
        EXPECT_EQ(entry->type, lookup.type) << std::hex << lookup.address;
    }
}

// Two inputs must be rejected: a folder holding only files that are not named by an address
// prefix, and a folder that does not exist.
TEST_F(MakeRegisterFileTest, ReportsAFolderThatIsNoDatabase) {
    Write("README", "no JSON here");
    Write("aircraft.json", "{}");  // not named by an address prefix
    struct Case {
        std::string folder;
        const char* shows;
    };
    const Case cases[] = {
        {folder_.string(), "a folder without the database's files"},
        {(folder_ / "missing").string(), "a folder that does not exist"},
    };
    for (const Case& c : cases) {
        const std::string output = (folder_ / "aircraft_db.csv").string();
        const RegisterImport import = MakeRegisterFile(c.folder, output);
        ASSERT_TRUE(import.error) << c.shows;
        // The error's path is the input folder itself, not a file inside it.
        EXPECT_EQ(import.error->path, c.folder) << c.shows;
        // The output path is the same in every case, so this also shows that no earlier case left
        // a file behind.
        EXPECT_FALSE(std::filesystem::exists(output)) << c.shows;
    }
}

// In each case a broken 3C6.json sits beside a valid 3C.json, and the error must name the broken
// file.
TEST_F(MakeRegisterFileTest, StopsAtAFileThatIsNotTheDatabasesJson) {
    struct Case {
        const char* contents;
        const char* reason_starts;
        const char* shows;
    };
    const Case cases[] = {
        {"{\"444\":{\"r\":\"D-AIBD\",\"t\":\"A319\"", "not valid JSON: ", "cut short"},
        {"{\"444\":{\"r\":D-AIBD}}", "not valid JSON: ", "a text without quotes"},
        {"", "not valid JSON: ", "empty"},
        {"[\"444\"]", "not a JSON object", "an array instead of an object"},
    };
    // The valid prefix file makes the failure come from the bad file rather than from a folder
    // that lacks the database's files.
    Write("3C.json", "{\"4000\":{\"t\":\"A320\"}}");
    for (const Case& c : cases) {
        const std::string bad = Write("3C6.json", c.contents);
        const std::string output = (folder_ / "aircraft_db.csv").string();
        const RegisterImport import = MakeRegisterFile(folder_.string(), output);
        ASSERT_TRUE(import.error) << c.shows;
        EXPECT_EQ(import.error->path, bad) << c.shows;
        // rfind(prefix, 0) == 0 is a starts-with test: rfind from position 0 can only match at the
        // start.
        EXPECT_EQ(import.error->reason.rfind(c.reason_starts, 0), 0u)
            << c.shows << ": " << import.error->reason;
        // The reason must be a plain message, not the tagged exception text that the JSON library
        // produces.
        EXPECT_EQ(import.error->reason.find("[json.exception"), std::string::npos) << c.shows;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.shows;
    }
}

}  // namespace
}  // namespace kestrin
