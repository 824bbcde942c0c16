#pragma once

#include <string>
#include <utility>

#include "adsb/aircraft_register.h"
#include "model/catalogue.h"
#include "model/frame_record.h"

// Records and a register the report tests build their rows and reports from.
namespace kestrin {

// A record carrying an ADS-B position: its time text, address, place and altitude.
inline FrameRecord AdsbRecord(std::string position_time, double address, double latitude,
                              double longitude, double altitude) {
    FrameRecord record;
    record.PositionTime = std::move(position_time);
    record.Values[kIcaoAddressIndex] = address;
    record.Values[kLatitudeIndex] = latitude;
    record.Values[kLongitudeIndex] = longitude;
    record.Values[kAltitudeIndex] = altitude;
    return record;
}

// A register that knows one aircraft, 4840D6, a KLM Boeing 737.
inline AircraftRegister RegisterWithBoeing() {
    AircraftRegister aircraft_register;
    aircraft_register.LoadText("icao,reg,owner,maker,model\r\n4840D6,PH-BXA,KLM,Boeing,737\r\n");
    return aircraft_register;
}

}  // namespace kestrin
