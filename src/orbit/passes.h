#pragma once

#include <optional>
#include <vector>

#include "orbit/earth.h"
#include "orbit/sgp4.h"

// What a station and a map want to know of the orbit: the passes over a station, the ground
// track, and the footprint (where on the ground the satellite stands above the horizon).
namespace kestrin {

// The model's state `unix_seconds` after 1970-01-01 00:00:00 UTC.
Sgp4Result PropagateAt(const Sgp4& model, double unix_seconds);

struct Station {
    Geodetic place;  // height in km above the ellipsoid
    double min_elevation_deg = 0;
};

// One pass: rises above the station's minimum elevation at AOS, is highest at TCA, sets
// at LOS. Times are seconds since 1970-01-01 00:00:00 UTC with their fraction.
struct Pass {
    double aos_s = 0;
    double tca_s = 0;
    double los_s = 0;
    double max_elevation_deg = 0;
    double aos_azimuth_deg = 0;
    double tca_azimuth_deg = 0;
    double los_azimuth_deg = 0;
    // Above the minimum elevation over the whole range, with no rise or set within a
    // revolution (a day at most) beyond either end: AOS and LOS are then the range's ends and
    // TCA the highest point within it.
    bool always_visible = false;
};

struct PassSearch {
    std::vector<Pass> passes;  // in time order
    // The model failed (the satellite decayed) within the range, first at `error_s`; the
    // passes before are kept.
    std::optional<Sgp4Error> error;
    double error_s = 0;
};

// Every pass that is above the minimum elevation at some time of [from_s, to_s], with its
// whole AOS and LOS even where they lie outside. Times are found to a millisecond and the
// maximum elevation to a thousandth of a degree, grazing passes included. A rise or set
// farther than a revolution (or a day, for the slow orbits far out) beyond the range is not
// looked for: the range's end stands in its place. Where the model fails outside the range
// the satellite counts as below the horizon; where it fails inside, the search ends there.
PassSearch FindPasses(const Sgp4& model, const Station& station, double from_s, double to_s);

// The first time after `good_s` at which the model fails, `bad_s` failing: sampled in steps of
// `step_s` at most, then halved to a millisecond.
double FirstFailingTime(const Sgp4& model, double good_s, double bad_s, double step_s);

struct TrackPoint {
    double time_s = 0;
    double latitude_deg = 0;
    double longitude_deg = 0;
    double altitude_km = 0;  // above the WGS-84 ellipsoid
};

struct GroundTrack {
    std::vector<TrackPoint> points;  // from_s, from_s + step_s, ... up to to_s
    // The model failed at the time after the last point; first at error_s, to a millisecond.
    std::optional<Sgp4Error> error;
    double error_s = 0;
};

// The sub-satellite points; step_s > 0.
GroundTrack FindGroundTrack(const Sgp4& model, double from_s, double to_s, double step_s);

struct GroundPoint {
    double latitude_deg = 0;
    double longitude_deg = 0;
};

// The circle around the sub-satellite point within which the satellite stands above the
// horizon: its radius is the angle at the Earth's centre at which the line of sight grazes
// the ground, acos(R / (R + h)), with R the Earth's radius below the satellite.
struct Footprint {
    GroundPoint centre;
    double altitude_km = 0;
    double radius_deg = 0;  // angle at the Earth's centre
    double radius_km = 0;   // along the ground

    // `count` points of the edge, clockwise from north; longitudes in -180..180.
    std::vector<GroundPoint> Outline(int count) const;
};

Footprint FootprintOf(const Vector3& earth_fixed_km);
Footprint FootprintOf(const Geodetic& below);  // a track point's place

// Whether the satellite at `unix_seconds` can be seen from a place: above its horizon, which
// for an aircraft at its height dips below the horizontal, so it sees farther than the ground
// below it. None when the model fails then.
std::optional<bool> IsInFootprint(const Sgp4& model, double unix_seconds, const Geodetic& place);

}  // namespace kestrin
