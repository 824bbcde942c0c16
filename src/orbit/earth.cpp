/*
 * Carries satellite positions from the propagator's inertial frame to places on the Earth.
 * TemeToEarthFixed turns a position by the sidereal angle of its time. The two geodetic functions
 * convert between that frame and WGS-84 latitude, longitude and height. Observer fixes a station's
 * position and its east, north and up unit vectors once, so each Look or SineOfElevation call
 * needs only a difference and dot products.
 */
#include "orbit/earth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kUnixSecondsAtJ2000 = 946728000;  // 2000-01-01 12:00:00 UTC

// WGS-84, the ellipsoid of maps and receivers.
constexpr double kEquatorKm = 6378.137;
constexpr double kFlattening = 1 / 298.257223563;
constexpr double kEccentricitySquared = kFlattening * (2 - kFlattening);

}  // namespace

double GreenwichSiderealAngle(double unix_seconds) {
    // Julian centuries of 36525 days since J2000, negative before it.
    const double centuries = (unix_seconds - kUnixSecondsAtJ2000) / (86400.0 * 36525.0);
    const double seconds = -6.2e-6 * centuries * centuries * centuries +
                           0.093104 * centuries * centuries +
                           (876600.0 * 3600 + 8640184.812866) * centuries + 67310.54841;
    // The polynomial yields seconds of time, and 240 of them make a degree (86400 s per 360
    // degrees). std::fmod keeps the sign of its argument, hence the wrap below for early times.
    double angle = std::fmod(seconds * kDegree / 240.0, kTwoPi);
    if (angle < 0) angle += kTwoPi;
    return angle;
}

Vector3 TemeToEarthFixed(const Vector3& teme_km, double unix_seconds) {
    const double angle = GreenwichSiderealAngle(unix_seconds);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // A turn about the pole by minus the angle, leaving z untouched: at 90 degrees, a point on the
    // TEME x axis lands on the Earth-fixed minus y axis.
    return {c * teme_km[0] + s * teme_km[1], -s * teme_km[0] + c * teme_km[1], teme_km[2]};
}

Vector3 EarthFixedOfGeodetic(const Geodetic& place) {
    const double latitude = place.latitude_deg * kDegree;
    const double longitude = place.longitude_deg * kDegree;
    const double sin_latitude = std::sin(latitude);
    const double cos_latitude = std::cos(latitude);
    // Radius of curvature in the prime vertical, equal to the equatorial radius on the equator and
    // larger towards the poles. With it, latitude 0, longitude 0 and height 0 give (6378.137, 0,
    // 0), and latitude 90 gives a z equal to the polar radius, about 6356.752 km.
    const double normal =
        kEquatorKm / std::sqrt(1 - kEccentricitySquared * sin_latitude * sin_latitude);
    const double horizontal = (normal + place.height_km) * cos_latitude;
    return {horizontal * std::cos(longitude), horizontal * std::sin(longitude),
            (normal * (1 - kEccentricitySquared) + place.height_km) * sin_latitude};
}

Geodetic GeodeticOfEarthFixed(const Vector3& p) {
    const double horizontal = std::hypot(p[0], p[1]);
    Geodetic place;
    place.longitude_deg = std::atan2(p[1], p[0]) / kDegree;
    // Bowring's formula gives the latitude to well below a millimetre up to far beyond the
    // geostationary height; one fixed-point round on it takes out the rest.
    constexpr double kPolarKm = kEquatorKm * (1 - kFlattening);
    constexpr double kSecondEccentricitySquared = kEccentricitySquared / (1 - kEccentricitySquared);
    // Starting guess: the parametric latitude, with tan u = a z / (b p).
    const double parametric = std::atan2(p[2] * kEquatorKm, horizontal * kPolarKm);
    const double sin_u = std::sin(parametric);
    const double cos_u = std::cos(parametric);
    double latitude =
        std::atan2(p[2] + kSecondEccentricitySquared * kPolarKm * sin_u * sin_u * sin_u,
                   horizontal - kEccentricitySquared * kEquatorKm * cos_u * cos_u * cos_u);
    double sin_latitude = std::sin(latitude);
    double normal = kEquatorKm / std::sqrt(1 - kEccentricitySquared * sin_latitude * sin_latitude);
    // The fixed-point round: tan latitude = (z + N e² sin latitude) / p, with N taken at Bowring's
    // latitude.
    latitude = std::atan2(p[2] + normal * kEccentricitySquared * sin_latitude, horizontal);
    sin_latitude = std::sin(latitude);
    const double cos_latitude = std::cos(latitude);
    normal = kEquatorKm / std::sqrt(1 - kEccentricitySquared * sin_latitude * sin_latitude);
    // Near the poles the horizontal distance says little; the polar form holds there.
    place.height_km = std::fabs(cos_latitude) > 0.1
                          ? horizontal / cos_latitude - normal
                          : p[2] / sin_latitude - normal * (1 - kEccentricitySquared);
    place.latitude_deg = latitude / kDegree;
    return place;
}

// The three basis vectors are unit length and mutually perpendicular; east lies in the equatorial
// plane, so its z part is zero and Look sums only two terms for it.
Observer::Observer(const Geodetic& place) : place_(place), position_(EarthFixedOfGeodetic(place)) {
    const double latitude = place.latitude_deg * kDegree;
    const double longitude = place.longitude_deg * kDegree;
    const double sin_lat = std::sin(latitude);
    const double cos_lat = std::cos(latitude);
    const double sin_lon = std::sin(longitude);
    const double cos_lon = std::cos(longitude);
    east_ = {-sin_lon, cos_lon, 0};
    north_ = {-sin_lat * cos_lon, -sin_lat * sin_lon, cos_lat};
    up_ = {cos_lat * cos_lon, cos_lat * sin_lon, sin_lat};
}

double Observer::SineOfElevation(const Vector3& target) const {
    const Vector3 d{target[0] - position_[0], target[1] - position_[1], target[2] - position_[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return (d[0] * up_[0] + d[1] * up_[1] + d[2] * up_[2]) / range;
}

LookAngles Observer::Look(const Vector3& target) const {
    const Vector3 d{target[0] - position_[0], target[1] - position_[1], target[2] - position_[2]};
    const double east = d[0] * east_[0] + d[1] * east_[1];
    const double north = d[0] * north_[0] + d[1] * north_[1] + d[2] * north_[2];
    const double up = d[0] * up_[0] + d[1] * up_[1] + d[2] * up_[2];
    LookAngles look;
    look.range_km = std::sqrt(east * east + north * north + up * up);
    // Rounding can push up / range just past 1, where asin would give NaN; the clamp keeps it in
    // range.
    look.elevation_deg = std::asin(std::clamp(up / look.range_km, -1.0, 1.0)) / kDegree;
    // atan2(east, north) counts from north towards east, in (-180, 180]; negative bearings are
    // raised by a full turn.
    double azimuth = std::atan2(east, north) / kDegree;
    if (azimuth < 0) azimuth += 360;
    look.azimuth_deg = azimuth < 360 ? azimuth : 0;  // -0.0000000000000001 + 360 rounds up
    return look;
}

}  // namespace kestrin
