#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "orbit/tle.h"

// The general perturbations model the element sets are fitted with: SGP4 near the Earth and
// its deep-space part (lunar and solar terms, 12 h and 24 h resonances) for periods of
// 225 minutes and more, as revised in 2006, with the WGS-72 constants the elements assume.
namespace kestrin {

using Vector3 = std::array<double, 3>;

// Why the model gives no place at a time. The numbers are the model's own error codes.
enum class Sgp4Error {
    MeanEccentricity = 1,       // the mean eccentricity left 0 <= e < 1 (decay, bad elements)
    MeanMotion = 2,             // the mean motion fell to zero or below
    PerturbedEccentricity = 3,  // the eccentricity with the lunar and solar terms left 0..1
    SemiLatusRectum = 4,        // the orbit's semi-latus rectum fell below zero
    Decayed = 6,                // the satellite is below the Earth's surface
};

const char* Sgp4ErrorText(Sgp4Error error);

// Position (km) and velocity (km/s) in the true-equator, mean-equinox frame of the elements.
struct TemeState {
    Vector3 position_km{};
    Vector3 velocity_km_s{};
};

struct Sgp4Result {
    TemeState state;  // meaningful without an error
    std::optional<Sgp4Error> error;
};

// The model set up for one element set; Propagate is const and may be called from any thread.
// A resonant orbit keeps its integrator's last step between calls (see ResonanceMemo).
class Sgp4 {
  public:
    explicit Sgp4(const Elements& elements);

    // The state `minutes` after the epoch (negative before it).
    Sgp4Result Propagate(double minutes) const;

    // An error the set has at its epoch already (elements no orbit can have).
    std::optional<Sgp4Error> EpochError() const { return epoch_error_; }
    double EpochUnixSeconds() const { return epoch_unix_s_; }
    // The period in minutes from the model's mean motion, and the mean eccentricity, at the
    // epoch.
    double PeriodMinutes() const;
    double MeanEccentricity() const { return ecco_; }

  private:
    struct LongPeriodic {
        double eccentricity, inclination, node, perigee, mean_anomaly;
    };
    void InitDeepSpace(double epoch_days, double eccentricity_squared);
    void ApplyDeepSecular(double t, double& em, double& argpm, double& inclm, double& mm,
                          double& nodem, double& nm) const;
    void ApplyLunarSolarPeriodics(double t, LongPeriodic& elements) const;

    double epoch_unix_s_ = 0;
    std::optional<Sgp4Error> epoch_error_;
    bool deep_space_ = false;
    bool simple_drag_ = false;  // perigee below 220 km: the higher drag terms are left out

    // Mean elements at the epoch, radians and radians per minute.
    double bstar_, ecco_, inclo_, nodeo_, argpo_, mo_, no_;
    double gsto_;  // Greenwich sidereal angle at the epoch

    // Secular rates and drag coefficients.
    double aycof_, con41_, cc1_, cc4_, cc5_, d2_, d3_, d4_, delmo_, eta_, argpdot_, omgcof_,
        sinmao_, t2cof_, t3cof_, t4cof_, t5cof_, x1mth2_, x7thm1_, mdot_, nodedot_, xlcof_, xmcof_,
        nodecf_;

    // Lunar-solar terms: the periodic coefficients and the secular rates.
    struct LunarSolar {
        double e3, ee2, se2, se3, sgh2, sgh3, sgh4, sh2, sh3, si2, si3, sl2, sl3, sl4;
        double xgh2, xgh3, xgh4, xh2, xh3, xi2, xi3, xl2, xl3, xl4, zmol, zmos;
        double dedt, didt, dmdt, dnodt, domdt;
    } ls_{};
    // Resonance: 0 none, 1 one day (geosynchronous), 2 half a day with eccentric orbits.
    int resonance_ = 0;
    struct Resonance {
        double d2201, d2211, d3210, d3222, d4410, d4422, d5220, d5232, d5421, d5433;
        double del1, del2, del3, xfact, xlamo;
    } res_{};

    // The resonance integrator's last step: its time from the epoch (a multiple of half a
    // day), mean motion and longitude. A call farther from the epoch on the same side goes on
    // from it instead of from the epoch, as the reference code does; the steps are the same
    // either way, so are the numbers. A thread that finds it in use starts from the epoch. A
    // copy starts from the epoch too.
    struct IntegratorStep {
        double atime = 0, xni = 0, xli = 0;
    };
    class ResonanceMemo {
      public:
        ResonanceMemo() = default;
        ResonanceMemo(const ResonanceMemo&) {}
        ResonanceMemo& operator=(const ResonanceMemo&) {
            const std::lock_guard lock(mutex);
            step = {};
            return *this;
        }
        std::mutex mutex;
        IntegratorStep step;
    };
    mutable ResonanceMemo memo_;
};

}  // namespace kestrin
