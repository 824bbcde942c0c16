/*
 * Tests the aircraft register. It covers how ParseHexAddress reads hexadecimal keys, which key
 * range LookupAircraft accepts, and how LoadText splits CSV text into lines and fields and merges
 * lines into entries. A lookup of any key from 1 to FFFFFF yields an entry, empty when no line
 * named it, while keys outside that range yield null. LoadText always skips its first line, takes
 * columns one to four, and picks its line ends by whether the text holds CR LF. The last two tests
 * load through LoadAircraftRegister from the test data folder.
 */
#include "adsb/aircraft_register.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {
namespace {

// One row of the table: the text given, the key expected, and what the row shows, which is printed
// on failure.
struct AddressCase {
    std::string_view text;
    std::int32_t expected;
    const char* shows;
};

TEST(ParseHexAddress, ReadsTheThreeFormsAndStopsAtTheFirstNonDigit) {
    // 0xA1B2C is 10·65536 + 1·4096 + 11·256 + 2·16 + 12 = 662316, so the first rows differ only in
    // prefix and case. 0x7FFFFFFF is the largest value read; anything above it gives 0 rather than
    // wrapping to a negative.
    const AddressCase cases[] = {
        {"0xA1B2C", 662316, "0x prefix"},
        {"0XA1b2c", 662316, "prefix and digits in either case"},
        {"&HA1B2C", 662316, "&H prefix"},
        {"&ha1b2c", 662316, "&h prefix in lower case"},
        {"A1B2C", 662316, "bare digits"},
        {"A1B2CX", 662316, "reading stops at the first non-digit"},
        {"FFFFFF", 16777215, "highest key"},
        {"1000000", 16777216, "one beyond 24 bits is still read"},
        {"8000", 32768, "never negative"},
        {"FFFF", 65535, "never negative"},
        {"7FFFFFFF", 2147483647, "largest int32"},
        {"80000000", 0, "beyond int32 gives 0"},
        {"FFFFFFFFFFFFFFFFFFFF", 0, "far beyond int32 gives 0"},
        {"", 0, "empty text"},
        {"xyz", 0, "no hexadecimal digits"},
        {"0x", 0, "prefix alone"},
        {"000000", 0, "zeros"},
        {"4B 18 05", 0x4B1805, "blanks inside are ignored, as LeadingNumber does"},
        {"-5", 0, "a sign is no hexadecimal digit"},
    };
    for (const AddressCase& c : cases) {
        // The text is printed in brackets so that an empty or blank case is visible.
        EXPECT_EQ(ParseHexAddress(c.text), c.expected) << "[" << c.text << "]: " << c.shows;
    }
}

TEST(AircraftRegister, LookupOfAnUnnamedValidAddressGivesFourEmptyTexts) {
    AircraftRegister aircraft_register;
    // 100 is in range and no line named it, yet a non-null entry comes back with four empty texts.
    const RegisterEntry* entry = aircraft_register.LookupAircraft(100);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->old_registration, "");
    EXPECT_EQ(entry->owner, "");
    EXPECT_EQ(entry->registration, "");
    EXPECT_EQ(entry->type, "");
    EXPECT_NE(aircraft_register.LookupAircraft(1), nullptr);
    EXPECT_NE(aircraft_register.LookupAircraft(16777215), nullptr);
    EXPECT_EQ(aircraft_register.size(), 0u) << "a lookup never adds an entry";
}

TEST(AircraftRegister, LookupOutsideTheKeyRangeGivesNoEntry) {
    AircraftRegister aircraft_register;
    aircraft_register.LoadText("header\r\nFFFFFF,a,b,c,d\r\n");
    // Zero, a negative, 0x1000000 = 16777216 just above FFFFFF, and larger values all give null,
    // even though FFFFFF itself is loaded.
    for (const std::int64_t address : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{16777216},
                                       std::int64_t{0x1FFFFFF}, std::int64_t{1} << 40}) {
        EXPECT_EQ(aircraft_register.LookupAircraft(address), nullptr) << address;
    }
}

TEST(AircraftRegister, SkipsTheHeaderAndStoresColumnsOneToFour) {
    AircraftRegister aircraft_register;
    // The first line is skipped though it reads like data. The second shows column one going to
    // old_registration, two to owner, three to registration and four to type, with a fifth field
    // dropped. The third shows that a 0x prefix is read and that blanks around a field are kept.
    aircraft_register.LoadText(
        "4840D6,header,is,never,read\r\n"
        "4840D6,PH-BXA,KLM,Boeing,737,ignored fifth field\r\n"
        "0x3C6444, D-AIBD ,Lufthansa,Airbus,A319\r\n");
    EXPECT_EQ(aircraft_register.size(), 2u);
    const RegisterEntry* klm = aircraft_register.LookupAircraft(0x4840D6);
    ASSERT_NE(klm, nullptr);
    EXPECT_EQ(klm->old_registration, "PH-BXA");
    EXPECT_EQ(klm->owner, "KLM");
    EXPECT_EQ(klm->registration, "Boeing");
    EXPECT_EQ(klm->type, "737");
    const RegisterEntry* lufthansa = aircraft_register.LookupAircraft(0x3C6444);
    ASSERT_NE(lufthansa, nullptr);
    EXPECT_EQ(lufthansa->old_registration, " D-AIBD ") << "blanks are kept";
}

TEST(AircraftRegister, ALaterLineOverwritesFieldByField) {
    AircraftRegister aircraft_register;
    // A1B2C and &HA1B2C name the same key, 662316, while 00A00 is another key (2560). The &H line
    // sets only its first two fields, so R and S stay from the first line.
    aircraft_register.LoadText(
        "header\r\n"
        "A1B2C,P,Q,R,S\r\n"
        "00A00,x,y,z,w\r\n"
        "&HA1B2C,A,B\r\n"
        "a1b2c\r\n");  // only the address: changes nothing
    const RegisterEntry* entry = aircraft_register.LookupAircraft(662316);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->old_registration, "A");
    EXPECT_EQ(entry->owner, "B");
    EXPECT_EQ(entry->registration, "R");
    EXPECT_EQ(entry->type, "S");
}

TEST(AircraftRegister, AnEmptyFieldGivesAnEmptyText) {
    AircraftRegister aircraft_register;
    // Lone CRs end the lines here. The second line's empty fields replace P, R and S with empty
    // texts, unlike an absent field, which keeps the old text.
    aircraft_register.LoadText("header\rA1B2C,P,Q,R,S\rA1B2C,,Q2,,\r");
    const RegisterEntry* entry = aircraft_register.LookupAircraft(662316);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->old_registration, "");
    EXPECT_EQ(entry->owner, "Q2");
    EXPECT_EQ(entry->registration, "");
    EXPECT_EQ(entry->type, "");
}

TEST(AircraftRegister, SplitsAtACommaBetweenQuotes) {
    AircraftRegister aircraft_register;
    // Quotes get no special meaning: the comma inside them splits the field, and the quote marks
    // stay in the texts.
    aircraft_register.LoadText("header\r\n4840D6,\"Boeing, Inc\",737,x,y\r\n");
    const RegisterEntry* entry = aircraft_register.LookupAircraft(0x4840D6);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->old_registration, "\"Boeing");
    EXPECT_EQ(entry->owner, " Inc\"");
    EXPECT_EQ(entry->registration, "737");
    EXPECT_EQ(entry->type, "x");
}

TEST(AircraftRegister, SkipsLinesThatNameNoValidAddress) {
    AircraftRegister aircraft_register;
    // The zero, 1000000, non-hexadecimal, blank and addressless lines are skipped; only FFFFFF and
    // 1 are stored.
    aircraft_register.LoadText(
        "header\r\n"
        "000000,zero\r\n"
        "1000000,too high\r\n"
        "xyz,not hexadecimal\r\n"
        "\r\n"
        ",no address\r\n"
        "FFFFFF,top\r\n"
        "1,bottom");  // the last line counts without a line end
    EXPECT_EQ(aircraft_register.size(), 2u);
    EXPECT_EQ(aircraft_register.LookupAircraft(16777215)->old_registration, "top");
    EXPECT_EQ(aircraft_register.LookupAircraft(1)->old_registration, "bottom");
}

TEST(AircraftRegister, HeaderOnlyAndEmptyContentsGiveAnEmptyRegister) {
    // Empty text, a lone header without a line end, and a header ended by CR LF all store nothing.
    // The lookup still gives an entry because 0x4840D6 is in range.
    for (const std::string_view contents : {"", "icao,a,b,c,d", "4840D6,a,b,c,d\r\n"}) {
        AircraftRegister aircraft_register;
        aircraft_register.LoadText(contents);
        EXPECT_EQ(aircraft_register.size(), 0u) << "[" << contents << "]";
        EXPECT_EQ(aircraft_register.LookupAircraft(0x4840D6)->old_registration, "");
    }
}

TEST(AircraftRegister, LineEndsFollowTheFileKind) {
    // No CR LF anywhere: every LF ends a line (a file written on this platform).
    AircraftRegister lf_only;
    lf_only.LoadText("header\nA1,one,,,\nB2,two,,,\n");
    EXPECT_EQ(lf_only.size(), 2u);
    EXPECT_EQ(lf_only.LookupAircraft(0xA1)->old_registration, "one");
    EXPECT_EQ(lf_only.LookupAircraft(0xB2)->old_registration, "two");

    // With CR LF in the file a lone LF stays inside the line, and a lone CR ends one.
    AircraftRegister crlf;
    // The lines here are "A1,one\nB2,two" and "C3,three". The lone LF stays inside the first line,
    // so its fields are A1, "one\nB2" and "two", and B2 never becomes a key.
    crlf.LoadText("header\r\nA1,one\nB2,two\rC3,three\r\n");
    EXPECT_EQ(crlf.size(), 2u);
    EXPECT_EQ(crlf.LookupAircraft(0xA1)->old_registration, "one\nB2");
    EXPECT_EQ(crlf.LookupAircraft(0xC3)->old_registration, "three");
    EXPECT_EQ(crlf.LookupAircraft(0xB2)->old_registration, "");
}

TEST(LoadAircraftRegister, ReadsAFileWithLfLineEnds) {
    // register_lf_only.csv: a header and two aircraft, lines ended by LF alone.
    const AircraftRegister aircraft_register =
        LoadAircraftRegister(std::string(KESTRIN_TEST_DATA) + "/register_lf_only.csv");
    EXPECT_EQ(aircraft_register.size(), 2u);
    EXPECT_EQ(aircraft_register.LookupAircraft(0x4840D6)->type, "737");
    EXPECT_EQ(aircraft_register.LookupAircraft(0x3C6444)->registration, "Airbus");
}

TEST(LoadAircraftRegister, AMissingFileGivesAnEmptyRegister) {
    const AircraftRegister aircraft_register =
        LoadAircraftRegister(std::string(KESTRIN_TEST_DATA) + "/no_such_register.csv");
    EXPECT_EQ(aircraft_register.size(), 0u);
    // A missing file reports no error to the caller: the register is empty, yet lookups in range
    // still return entries.
    EXPECT_NE(aircraft_register.LookupAircraft(0x4840D6), nullptr);
}

}  // namespace
}  // namespace kestrin
