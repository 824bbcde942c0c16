#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "adsb/aircraft_report.h"
#include "adsb/projection.h"
#include "orbit/passes.h"
#include "orbit/sgp4.h"

// The satellite over the aircraft map: its ground track in pieces a flat map can draw, its
// footprint as a ring, and the reports it cannot have heard.
namespace kestrin {

// The ground track in pieces that never cross the date line: where a step does, one piece
// ends on the line and the next begins on its other side, both at the latitude the step has
// there. Longitudes in -180..180.
std::vector<std::vector<GeoPoint>> SplitAtDateLine(std::span<const TrackPoint> points);

// The footprint's edge as a closed ring (first point repeated last), counter-clockwise in
// longitude and latitude, its longitudes running on without a jump so the ring may pass 180
// or -180. A footprint round a pole goes along the edge once round the world and closes over
// that pole (latitude 90 or -90).
std::vector<GeoPoint> FootprintRing(const Footprint& footprint, int count);

// What of the satellite a map shows and its exports carry; empty for none.
struct SatelliteShapes {
    std::vector<std::vector<GeoPoint>> track;  // SplitAtDateLine's pieces
    std::vector<GeoPoint> footprint;           // FootprintRing
    double footprint_time_s = 0;
};

struct FootprintVerdicts {
    std::vector<std::size_t> outside;  // the reports given (their indices), in that order
    std::size_t unknown = 0;           // the model failed at their position times
};

// Which of `which` (indices into `reports`) were outside the footprint at their position
// times: the aircraft, at its reported altitude, did not have the satellite above its
// horizon. Reports without a position or a position time are neither; a report without a
// known altitude is taken on the ground, where the footprint is smallest.
FootprintVerdicts OutsideFootprint(std::span<const AircraftReport> reports,
                                   std::span<const std::size_t> which, const Sgp4& model);

}  // namespace kestrin
