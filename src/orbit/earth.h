#pragma once

#include "orbit/sgp4.h"

// From the model's inertial frame to places on the Earth: the Greenwich sidereal angle, the
// Earth-fixed frame, geodetic coordinates on WGS-84 and the look angles from a station.
namespace kestrin {

// Earth-fixed position of a true-equator, mean-equinox one: turned about the pole by the
// Greenwich mean sidereal angle (polar motion and UT1 - UTC, below a second, left out).
Vector3 TemeToEarthFixed(const Vector3& teme_km, double unix_seconds);

// Greenwich mean sidereal angle (IAU 1982), radians in [0, 2 pi), at a UTC time taken as UT1.
double GreenwichSiderealAngle(double unix_seconds);

struct Geodetic {
    double latitude_deg = 0;   // -90..90, on the WGS-84 ellipsoid
    double longitude_deg = 0;  // -180..180, east positive
    double height_km = 0;      // above the ellipsoid
};

Vector3 EarthFixedOfGeodetic(const Geodetic& place);
Geodetic GeodeticOfEarthFixed(const Vector3& earth_fixed_km);

struct LookAngles {
    double azimuth_deg = 0;    // 0..360 from north through east
    double elevation_deg = 0;  // above the station's horizon (the ellipsoid's tangent plane)
    double range_km = 0;
};

// A station on the ground with what it needs for look angles, worked out once.
class Observer {
  public:
    explicit Observer(const Geodetic& place);

    LookAngles Look(const Vector3& earth_fixed_km) const;
    // Only the sine of the elevation: cheaper, and enough for searching.
    double SineOfElevation(const Vector3& earth_fixed_km) const;
    const Geodetic& Place() const { return place_; }
    const Vector3& Position() const { return position_; }

  private:
    Geodetic place_;
    Vector3 position_;
    Vector3 east_, north_, up_;
};

}  // namespace kestrin
