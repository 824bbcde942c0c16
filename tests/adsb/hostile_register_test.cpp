// Aircraft registers as users may have them: millions of lines, binary files chosen by
// mistake, folders, and addresses no register should hold. Loading never crashes and never
// changes the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "adsb/aircraft_register.h"
#include "capture_builder.h"
#include "model/file_io.h"
#include "model/numbers.h"
#include "support/file_test.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

using HostileRegister = testing_support::FileTest;

// Address n of the big register: spread over the whole 24-bit range, all different.
std::int32_t BigRegisterAddress(std::int32_t n) {
    // The product is taken in int64 because 2 million times 7919 does not fit in int32. The
    // modulus and the + 1 keep every address in 1..kMaxAircraftAddress, never 0.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * 7919) % kMaxAircraftAddress) +
           1;
}

TEST_F(HostileRegister, MillionsOfLines) {
    // 2 million lines by hand: KESTRIN_HOSTILE_REGISTER_LINES=2000000.
    const char* lines_text = std::getenv("KESTRIN_HOSTILE_REGISTER_LINES");
    // The line count can be raised through the environment variable without rebuilding; the
    // default is 200000.
    const std::int32_t lines = lines_text != nullptr ? std::atoi(lines_text) : 200000;
    // Lines end in CRLF under a five-column header.
    std::string contents = "icao24,registration,manufacturer,model,owner\r\n";
    // Reserving about 40 bytes per line stops the string from reallocating many times while it
    // grows.
    contents.reserve(static_cast<std::size_t>(lines) * 40);
    for (std::int32_t n = 0; n < lines; ++n) {
        contents += HexValueText(BigRegisterAddress(n));
        contents += ",R-";
        contents += std::to_string(n);
        contents += ",Maker,Model ";
        contents += std::to_string(n % 977);
        contents += ",Owner\r\n";
    }
    const std::string path = Write("aircraft_db.csv", contents);

    const auto start = std::chrono::steady_clock::now();
    const AircraftRegister aircraft = LoadAircraftRegister(path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The header adds no entry: one entry per data line.
    ASSERT_EQ(aircraft.size(), static_cast<std::size_t>(lines));
    for (const std::int32_t n : {0, 1, lines / 2, lines - 1}) {
        const RegisterEntry* entry = aircraft.LookupAircraft(BigRegisterAddress(n));
        ASSERT_NE(entry, nullptr);
        // Fields are taken by position, not by header name: the second column lands in
        // old_registration, the fourth in registration and the fifth in type.
        EXPECT_EQ(entry->old_registration, "R-" + std::to_string(n));
        EXPECT_EQ(entry->registration, "Model " + std::to_string(n % 977));
        EXPECT_EQ(entry->type, "Owner");
    }
    std::string after;
    // ReadWholeFile's result is treated as a failure flag, false when the read worked; the bytes
    // must come back unchanged.
    ASSERT_FALSE(ReadWholeFile(path, after));
    EXPECT_TRUE(after == contents);
    // The load time is printed for reading by hand and is not asserted.
    std::printf("register of %d lines (%zu bytes) loaded in %.2f s\n", lines, contents.size(),
                seconds);
}

TEST_F(HostileRegister, BinaryFilesGiveAUsableRegister) {
    // The random bytes come from the top byte of each Next() of a seeded generator, so the
    // megabyte is the same every run.
    capture::Rng rng(5);
    std::string random(1 << 20, '\0');
    for (char& c : random) c = static_cast<char>(rng.Next() >> 24);
    for (const std::string& contents :
         {random, capture::MakeCapture(100, 3), std::string(5000, '\0')}) {
        const std::string path = Write("aircraft_db.csv", contents);
        const AircraftRegister aircraft = LoadAircraftRegister(path);
        // Whatever the file held, the lookups keep their rule.
        EXPECT_EQ(aircraft.LookupAircraft(0), nullptr);
        EXPECT_EQ(aircraft.LookupAircraft(kMaxAircraftAddress + 1), nullptr);
        // An address in range gets an entry even when the file named nothing for it, as the folder
        // test shows with empty texts.
        EXPECT_NE(aircraft.LookupAircraft(0x4840D7), nullptr);
        std::string after;
        ASSERT_FALSE(ReadWholeFile(path, after));
        EXPECT_EQ(after, contents);
    }
}

TEST_F(HostileRegister, FolderOrMissingFileGivesAnEmptyRegister) {
    // A folder carrying the register's file name must load like a missing file.
    fs::create_directories(folder_ / "aircraft_db.csv");
    for (const fs::path& path : {folder_ / "aircraft_db.csv", folder_ / "missing.csv"}) {
        const AircraftRegister aircraft = LoadAircraftRegister(path.string());
        EXPECT_EQ(aircraft.size(), 0u);
        const RegisterEntry* entry = aircraft.LookupAircraft(0x4840D7);
        ASSERT_NE(entry, nullptr);
        // An address in range still gets an entry from an empty register, with all four texts
        // empty.
        EXPECT_TRUE(entry->old_registration.empty() && entry->owner.empty() && entry->registration.empty() &&
                    entry->type.empty());
    }
}

TEST_F(HostileRegister, AddressesOutsideTheRangeAreSkipped) {
    AircraftRegister aircraft;
    // The header line is skipped, and addresses are read as hexadecimal. Rejected are a value too
    // long for any integer, 0x1000000 just past 24 bits, a negative, "0x" with no digits, an empty
    // field and zero. FFFFFF and "&h1" are accepted.
    aircraft.LoadText(
        "icao24,registration\r\n"
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF,too long\r\n"  // beyond any whole number type
        "1000000,one past 24 bits\r\n"
        "-5,negative\r\n"
        "0x,no digits\r\n"
        ",no address\r\n"
        "0,zero\r\n"
        "FFFFFF,highest\r\n"
        "&h1,lowest\r\n");
    EXPECT_EQ(aircraft.size(), 2u);
    EXPECT_EQ(aircraft.LookupAircraft(0xFFFFFF)->old_registration, "highest");
    EXPECT_EQ(aircraft.LookupAircraft(1)->old_registration, "lowest");
}

}  // namespace
}  // namespace kestrin
