#include "orbit/passes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr double kEarthRotationRadPerS = 7.292115e-5;
constexpr double kMuKm3PerS2 = 398600.8;  // the model's WGS-72 value
constexpr double kTimeTolerance_s = 1e-3;
// How finely a track's gap is sampled for where the model began to fail.
constexpr double kTrackSearchStepS = 60;

double Norm(const Vector3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double Dot(const Vector3& a, const Vector3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool Fails(const Sgp4& model, double t) {
    return PropagateAt(model, t).error.has_value();
}

// The search over one station. Most of the time the satellite is far below the horizon: the
// angle at the Earth's centre between station and satellite, less the largest angle at which
// the satellite can stand above the horizon, over the fastest that angle can shrink, is time
// in which no pass can start, and is skipped. Near the horizon the elevation is sampled in
// small steps; each of its maxima is refined, and its rise and set found by bisection.
class PassFinder {
  public:
    PassFinder(const Sgp4& model, const Station& station, double from_s, double to_s)
        : model_(model),
          observer_(station.place),
          min_sine_(std::sin(station.min_elevation_deg * kDegree)),
          station_radius_km_(Norm(observer_.Position())),
          from_s_(from_s),
          to_s_(to_s) {
        const double period_s = model.PeriodMinutes() * 60;
        const double mean_motion = 2 * std::numbers::pi / period_s;
        const double e = std::clamp(model.MeanEccentricity(), 0.0, 0.99);
        const double semi_major_km = std::cbrt(kMuKm3PerS2 / (mean_motion * mean_motion));
        // Short-period terms and drag move the satellite by some kilometres only; 50 km
        // leaves room for both.
        const double farthest_km = semi_major_km * (1 + e) + 50;
        const double fastest = mean_motion * (1 + e) * (1 + e) / std::pow(1 - e * e, 1.5);
        fastest_rad_per_s_ = 1.25 * (fastest + kEarthRotationRadPerS);
        // The ellipsoid's normal leans from the radius by 0.2 degrees at most; one degree
        // below the minimum elevation is safely outside every pass.
        const double lowest = (station.min_elevation_deg - 1) * kDegree;
        widest_rad_ =
            std::acos(std::min(1.0, station_radius_km_ / farthest_km * std::cos(lowest))) - lowest;
        step_s_ = std::clamp(period_s / 300, 1.0, 60.0);
        // How far a pass's rise and set are looked for beyond the range: a revolution, but a
        // day at most for the slow orbits far out.
        reach_s_ = std::min(period_s, 86400.0);
    }

    PassSearch Run() {
        PassSearch search;
        const double scan_to = to_s_ + reach_s_;
        struct Sample {
            double t, sine;
        };
        std::vector<Sample> recent;  // the last fine samples, in a row without a skip
        double t = from_s_ - reach_s_;
        double last_good_s = t;
        while (t <= scan_to && !error_) {
            const std::optional<Vector3> place = Place(t);
            if (!place) {
                recent.clear();
                t += step_s_;
                continue;
            }
            last_good_s = t;
            const double sine = observer_.SineOfElevation(*place);
            const double skip_s = ClearTime(*place);
            if (skip_s > step_s_) {
                recent.clear();
                t += skip_s;
                continue;
            }
            recent.push_back({t, sine});
            if (recent.size() > 3) recent.erase(recent.begin());
            if (recent.size() == 3 && recent[1].sine >= recent[0].sine &&
                recent[1].sine > recent[2].sine) {
                const std::optional<Pass> pass =
                    PassAround(recent[0].t, recent[2].t, recent[1].sine);
                if (error_) break;
                if (pass) {
                    Keep(*pass, search);
                    if (open_end_) break;  // above the minimum past the scan's end
                    recent.clear();
                    t = pass->los_s + step_s_;
                    continue;
                }
            }
            t += step_s_;
        }
        // Above the minimum elevation all along, the elevation may show no highest point to
        // start from.
        if (!error_ && search.passes.empty()) {
            const bool above = Sine(from_s_) >= min_sine_;
            if (above && !error_) {
                if (const std::optional<Pass> pass = PassFrom(from_s_)) Keep(*pass, search);
            }
        }
        if (error_) {
            search.error = error_;
            const double good_s = last_good_s < error_s_ ? std::max(last_good_s, from_s_) : from_s_;
            search.error_s = FirstFailingTime(model_, good_s, error_s_, step_s_);
        }
        return search;
    }

  private:
    // The highest sample within the range seen on the way to a rise or set.
    struct Best {
        std::optional<double> t;
        double sine = -2;
    };

    void Keep(const Pass& pass, PassSearch& search) const {
        if (pass.los_s >= from_s_ && pass.aos_s <= to_s_) search.passes.push_back(pass);
    }

    bool InRange(double t) const { return t >= from_s_ && t <= to_s_; }

    // None where the model fails; that ends the search inside the range only.
    std::optional<Vector3> Place(double t) {
        const Sgp4Result result = PropagateAt(model_, t);
        if (result.error) {
            if (!error_ && InRange(t)) {
                error_ = result.error;
                error_s_ = t;
            }
            return std::nullopt;
        }
        return TemeToEarthFixed(result.state.position_km, t);
    }

    // The sine of the elevation, or below any minimum when the model fails.
    double Sine(double t) {
        const std::optional<Vector3> place = Place(t);
        return place ? observer_.SineOfElevation(*place) : -2;
    }

    double ClearTime(const Vector3& place) const {
        const double cos_angle =
            Dot(place, observer_.Position()) / (Norm(place) * station_radius_km_);
        const double angle = std::acos(std::clamp(cos_angle, -1.0, 1.0));
        return std::max(0.0, angle - widest_rad_) / fastest_rad_per_s_;
    }

    // The time of the highest elevation in [a, b], found to a millisecond.
    double HighestPoint(double a, double b) {
        constexpr double kInverseGolden = 0.6180339887498949;
        double c = b - kInverseGolden * (b - a);
        double d = a + kInverseGolden * (b - a);
        double fc = Sine(c);
        double fd = Sine(d);
        while (b - a > kTimeTolerance_s && !error_) {
            if (fc > fd) {
                b = d;
                d = c;
                fd = fc;
                c = b - kInverseGolden * (b - a);
                fc = Sine(c);
            } else {
                a = c;
                c = d;
                fc = fd;
                d = a + kInverseGolden * (b - a);
                fd = Sine(d);
            }
        }
        return (a + b) / 2;
    }

    // The pass whose highest point lies within [a, b], if it reaches the minimum elevation.
    std::optional<Pass> PassAround(double a, double b, double sampled_sine) {
        // A maximum more than two degrees below the minimum cannot reach it between samples.
        if (std::asin(sampled_sine) < std::asin(std::max(-1.0, min_sine_)) - 2 * kDegree) {
            return std::nullopt;
        }
        const double tca = HighestPoint(a, b);
        if (error_ || Sine(tca) < min_sine_) return std::nullopt;
        return PassFrom(tca);
    }

    // The pass the satellite is in at `tca`, above the minimum elevation then.
    std::optional<Pass> PassFrom(double tca) {
        Best highest;
        const std::optional<double> aos =
            Crossing(tca, -step_s_, std::min(tca, from_s_) - reach_s_, highest);
        if (error_) return std::nullopt;
        const std::optional<double> los =
            Crossing(tca, step_s_, std::max(tca, to_s_) + reach_s_, highest);
        if (error_) return std::nullopt;
        Pass pass;
        pass.aos_s = aos.value_or(from_s_);
        pass.tca_s = tca;
        pass.los_s = los.value_or(to_s_);
        pass.always_visible = !aos && !los;
        open_end_ = !los;
        if ((!aos || !los) && highest.t) {
            // The highest point within what is shown of the pass, an end of it included.
            const double at = *highest.t;
            const double low = std::max(pass.aos_s, at - step_s_);
            const double high = std::min(pass.los_s, at + step_s_);
            double best = HighestPoint(low, high);
            for (const double end : {pass.aos_s, pass.los_s}) {
                if (Sine(end) > Sine(best)) best = end;
            }
            pass.tca_s = best;
        }
        const std::optional<LookAngles> at_aos = LookNear(pass.aos_s, pass.tca_s);
        const std::optional<LookAngles> at_tca = LookNear(pass.tca_s, pass.tca_s);
        const std::optional<LookAngles> at_los = LookNear(pass.los_s, pass.tca_s);
        if (!at_aos || !at_tca || !at_los) return std::nullopt;
        pass.max_elevation_deg = at_tca->elevation_deg;
        pass.tca_azimuth_deg = at_tca->azimuth_deg;
        pass.aos_azimuth_deg = at_aos->azimuth_deg;
        pass.los_azimuth_deg = at_los->azimuth_deg;
        return pass;
    }

    // The look at `t`, or a millisecond towards `inner` where a rise or set borders on a time
    // the model fails at outside the range.
    std::optional<LookAngles> LookNear(double t, double inner) {
        std::optional<Vector3> place = Place(t);
        if (!place && !error_) place = Place(t + (inner > t ? 1 : -1) * kTimeTolerance_s);
        if (!place) return std::nullopt;
        return observer_.Look(*place);
    }

    // Where the elevation, above the minimum at `from`, falls below it going by `step`; none
    // when it stays above up to `limit`. Notes the highest sample within the range.
    std::optional<double> Crossing(double from, double step, double limit, Best& highest) {
        double inside = from;
        double outside = from + step;
        for (;;) {
            if (step > 0 ? outside > limit : outside < limit) return std::nullopt;
            const double sine = Sine(outside);
            if (error_) return std::nullopt;
            if (sine < min_sine_) break;
            if (InRange(outside) && sine > highest.sine) highest = {outside, sine};
            inside = outside;
            outside += step;
        }
        while (std::fabs(outside - inside) > kTimeTolerance_s) {
            const double middle = (inside + outside) / 2;
            (Sine(middle) >= min_sine_ ? inside : outside) = middle;
            if (error_) return std::nullopt;
        }
        return (inside + outside) / 2;
    }

    const Sgp4& model_;
    Observer observer_;
    double min_sine_;
    double station_radius_km_;
    double from_s_;
    double to_s_;
    double fastest_rad_per_s_ = 0;
    double widest_rad_ = 0;
    double step_s_ = 0;
    double reach_s_ = 0;
    bool open_end_ = false;  // the last pass found sets beyond the scan
    std::optional<Sgp4Error> error_;
    double error_s_ = 0;
};

}  // namespace

Sgp4Result PropagateAt(const Sgp4& model, double unix_seconds) {
    return model.Propagate((unix_seconds - model.EpochUnixSeconds()) / 60);
}

PassSearch FindPasses(const Sgp4& model, const Station& station, double from_s, double to_s) {
    if (model.EpochError()) {
        PassSearch search;
        search.error = model.EpochError();
        search.error_s = model.EpochUnixSeconds();
        return search;
    }
    return PassFinder(model, station, from_s, to_s).Run();
}

double FirstFailingTime(const Sgp4& model, double good_s, double bad_s, double step_s) {
    if (Fails(model, good_s)) return good_s;
    // Sampled first: the model may fail for a while and work again (a perigee below the
    // ground on a decaying orbit), which halving alone could step over.
    while (good_s + step_s < bad_s) {
        if (Fails(model, good_s + step_s)) {
            bad_s = good_s + step_s;
            break;
        }
        good_s += step_s;
    }
    while (bad_s - good_s > kTimeTolerance_s) {
        const double middle = (good_s + bad_s) / 2;
        (Fails(model, middle) ? bad_s : good_s) = middle;
    }
    return bad_s;
}

GroundTrack FindGroundTrack(const Sgp4& model, double from_s, double to_s, double step_s) {
    GroundTrack track;
    if (!(step_s > 0) || !(to_s >= from_s)) return track;
    const auto count = static_cast<std::size_t>(std::floor((to_s - from_s) / step_s + 1e-9)) + 1;
    track.points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = from_s + static_cast<double>(i) * step_s;
        const Sgp4Result result = PropagateAt(model, t);
        if (result.error) {
            track.error = result.error;
            track.error_s = i == 0 ? t : FirstFailingTime(model, t - step_s, t, kTrackSearchStepS);
            break;
        }
        const Geodetic place = GeodeticOfEarthFixed(TemeToEarthFixed(result.state.position_km, t));
        track.points.push_back({t, place.latitude_deg, place.longitude_deg, place.height_km});
    }
    return track;
}

Footprint FootprintOf(const Geodetic& below) {
    const double ground_radius_km =
        Norm(EarthFixedOfGeodetic({below.latitude_deg, below.longitude_deg, 0}));
    Footprint footprint;
    footprint.centre = {below.latitude_deg, below.longitude_deg};
    footprint.altitude_km = below.height_km;
    const double radius =
        std::acos(std::clamp(ground_radius_km / (ground_radius_km + below.height_km), -1.0, 1.0));
    footprint.radius_deg = radius / kDegree;
    footprint.radius_km = radius * ground_radius_km;
    return footprint;
}

Footprint FootprintOf(const Vector3& earth_fixed_km) {
    return FootprintOf(GeodeticOfEarthFixed(earth_fixed_km));
}

std::vector<GroundPoint> Footprint::Outline(int count) const {
    std::vector<GroundPoint> points;
    if (count <= 0) return points;
    points.reserve(static_cast<std::size_t>(count));
    const double latitude = centre.latitude_deg * kDegree;
    const double sin_lat = std::sin(latitude);
    const double cos_lat = std::cos(latitude);
    const double sin_radius = std::sin(radius_deg * kDegree);
    const double cos_radius = std::cos(radius_deg * kDegree);
    // The bearings turn by equal steps: each one's sine and cosine from the last by a rotation.
    const double turn = 2 * std::numbers::pi / count;
    const double sin_turn = std::sin(turn);
    const double cos_turn = std::cos(turn);
    double sin_bearing = 0;
    double cos_bearing = 1;
    for (int i = 0; i < count; ++i) {
        const double sin_edge = sin_lat * cos_radius + cos_lat * sin_radius * cos_bearing;
        const double edge_latitude = std::asin(std::clamp(sin_edge, -1.0, 1.0));
        double longitude = centre.longitude_deg + std::atan2(sin_bearing * sin_radius * cos_lat,
                                                             cos_radius - sin_lat * sin_edge) /
                                                      kDegree;
        if (longitude > 180) longitude -= 360;
        if (longitude < -180) longitude += 360;
        points.push_back({edge_latitude / kDegree, longitude});
        const double next_sin = sin_bearing * cos_turn + cos_bearing * sin_turn;
        cos_bearing = cos_bearing * cos_turn - sin_bearing * sin_turn;
        sin_bearing = next_sin;
    }
    return points;
}

std::optional<bool> IsInFootprint(const Sgp4& model, double unix_seconds, const Geodetic& place) {
    const Sgp4Result result = PropagateAt(model, unix_seconds);
    if (result.error) return std::nullopt;
    const Vector3 satellite = TemeToEarthFixed(result.state.position_km, unix_seconds);
    // From above the ground the horizon dips below the horizontal plane.
    const Observer observer(place);
    const double radius_km = Norm(observer.Position()) - place.height_km;
    const double dip =
        place.height_km > 0 ? std::acos(radius_km / (radius_km + place.height_km)) : 0;
    return observer.SineOfElevation(satellite) >= -std::sin(dip);
}

}  // namespace kestrin
