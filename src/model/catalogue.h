#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrin {

inline constexpr int kValueCount = 52;

// Indices with a meaning of their own elsewhere in the program.
inline constexpr int kIcaoAddressIndex = 48;
inline constexpr int kLatitudeIndex = 49;
inline constexpr int kLongitudeIndex = 50;
inline constexpr int kAltitudeIndex = 51;

// The framed groups of the Telemetry tab, top to bottom.
enum class Group { Eps, Com, Obc, Adcs, Adsb };
inline constexpr int kGroupCount = 5;

std::string_view GroupCaption(Group group);

struct CatalogueEntry {
    int value_index;
    std::string_view caption;
    std::string_view unit;  // Windows-1252, like every text of the core; may be empty
    Group group;
    int column;        // 1 = left .. 3 = right
    int row;           // 1 = top
    bool hexadecimal;  // shown as a whole number in upper-case hexadecimal digits
};

// The single source of captions, units and places of the 52 telemetry values.
// Units are Windows-1252: "\xB0" is the degree sign.
inline constexpr std::array<CatalogueEntry, kValueCount> kTelemetryCatalogue{{
    {0, "Boost Conv Volt #1", "V", Group::Eps, 1, 1, false},
    {1, "Boost Conv Volt #2", "V", Group::Eps, 1, 2, false},
    {2, "Boost Conv Volt #3", "V", Group::Eps, 1, 3, false},
    {3, "Battery Voltage", "V", Group::Eps, 1, 4, false},
    {4, "Out Curr #1", "mA", Group::Eps, 1, 5, false},
    {5, "Out Curr #2", "mA", Group::Eps, 1, 6, false},
    {6, "Out Curr #3", "mA", Group::Eps, 1, 7, false},
    {7, "Out Curr #4", "mA", Group::Eps, 1, 8, false},
    {8, "Out Curr #5", "mA", Group::Eps, 2, 1, false},
    {9, "Out Curr #6", "mA", Group::Eps, 2, 2, false},
    {10, "Out Curr #7", "mA", Group::Eps, 2, 3, false},
    {11, "In Curr #1", "mA", Group::Eps, 2, 4, false},
    {12, "In Curr #2", "mA", Group::Eps, 2, 5, false},
    {13, "In Curr #3", "mA", Group::Eps, 2, 6, false},
    {14, "Sun Curr", "mA", Group::Eps, 2, 7, false},
    {15, "System Curr", "mA", Group::Eps, 2, 8, false},
    {16, "Temp #1", "C", Group::Eps, 3, 1, false},
    {17, "Temp #2", "C", Group::Eps, 3, 2, false},
    {18, "Temp #3", "C", Group::Eps, 3, 3, false},
    {19, "Temp #4", "C", Group::Eps, 3, 4, false},
    {20, "Temp #5", "C", Group::Eps, 3, 5, false},
    {21, "Temp #6", "C", Group::Eps, 3, 6, false},
    {22, "Battery mode", "", Group::Eps, 3, 8, false},
    {23, "Board Temp", "C", Group::Com, 1, 1, false},
    {24, "PA Temperature", "C", Group::Com, 1, 2, false},
    {25, "Last RSSI", "dB", Group::Com, 2, 1, false},
    {26, "Last rferr", "", Group::Com, 2, 2, false},
    {27, "Background RSSI", "dB", Group::Com, 3, 1, false},
    {28, "GSSb1 Curr", "mA", Group::Obc, 1, 1, false},
    {29, "GSSb2 Curr", "mA", Group::Obc, 1, 2, false},
    {30, "Flash Curr", "mA", Group::Obc, 3, 1, false},
    {31, "Temperature A", "C", Group::Obc, 2, 1, false},
    {32, "Temperature B", "C", Group::Obc, 2, 2, false},
    {33, "GSSb1 Curr", "mA", Group::Adcs, 1, 1, false},
    {34, "GSSb2 Curr", "mA", Group::Adcs, 1, 2, false},
    {35, "Flash Curr", "mA", Group::Adcs, 1, 3, false},
    {36, "PWM Curr", "mA", Group::Adcs, 2, 1, false},
    {37, "GPS Curr", "mA", Group::Adcs, 2, 2, false},
    {38, "WDE Curr", "mA", Group::Adcs, 2, 3, false},
    {39, "Temperature A", "C", Group::Adcs, 3, 1, false},
    {40, "Temperature B", "C", Group::Adcs, 3, 2, false},
    {41, "5V Board Curr", "mA", Group::Adsb, 1, 1, false},
    {42, "3.3V Board Curr", "mA", Group::Adsb, 1, 2, false},
    {43, "3.3V SD Curr", "mA", Group::Adsb, 1, 3, false},
    {44, "1.2V Curr", "mA", Group::Adsb, 1, 4, false},
    {45, "2.5V Curr", "mA", Group::Adsb, 1, 5, false},
    {46, "3.3V FPGA Curr", "mA", Group::Adsb, 2, 1, false},
    {47, "3.3V ADC Curr", "mA", Group::Adsb, 2, 2, false},
    {48, "ICAO #", "", Group::Adsb, 3, 1, true},
    {49, "Latitude", "\xB0", Group::Adsb, 3, 2, false},
    {50, "Longitude", "\xB0", Group::Adsb, 3, 3, false},
    {51, "Altitude", "ft", Group::Adsb, 3, 4, false},
}};

// "Battery Voltage (V)"; a value without unit gives its caption alone.
std::string CaptionWithUnit(int value_index);

// The name of the value's column where names must be plain identifiers (the archive's tables):
// group and caption in lower case, every run of other characters as one underscore, none at
// either end: "eps_boost_conv_volt_1", "obc_gssb1_curr", "adsb_icao".
std::string ValueColumnName(int value_index);

}  // namespace kestrin
