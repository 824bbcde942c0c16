/*
 * Builds an orbit model from a set of mean elements and computes the satellite's position and
 * velocity at a time given in minutes from the elements' epoch. The constructor turns the fitted
 * mean motion into the model's own, then precomputes drag, gravity and secular-rate coefficients
 * into members. Orbits with a period of 225 minutes or more also get lunar-solar coefficients from
 * InitDeepSpace, and for two bands of mean motion resonance coefficients as well. Propagate reads
 * those members: it applies the secular changes, then the third-body secular and periodic terms
 * for deep-space orbits, then solves Kepler's equation and adds short-period terms. Propagate and
 * its helpers are const, and the only member they write is the resonance integrator's memo,
 * guarded by a mutex; failures come back as an Sgp4Error in the result.
 */
#include "orbit/sgp4.h"

#include <cmath>
#include <numbers>

#include "orbit/earth.h"

namespace kestrin {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kDegree = kPi / 180;
// Mean motions given per day become per minute with this, so every rate in the model is per minute
// and Propagate's t is in minutes.
constexpr double kMinutesPerDay = 1440;

// WGS-72, the Earth the element sets are fitted with.
constexpr double kEarthRadiusKm = 6378.135;
constexpr double kMuKm3PerS2 = 398600.8;
const double kXke = 60.0 / std::sqrt(kEarthRadiusKm * kEarthRadiusKm * kEarthRadiusKm /
                                     kMuKm3PerS2);  // sqrt(mu) in Earth radii^1.5 per minute
// J2 drives the secular rates and the short-period terms, J3 (through kJ3OverJ2) the long-period
// terms and cc3, and J4 only the secular rates.
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
constexpr double kJ3OverJ2 = kJ3 / kJ2;

// Earth's rotation, radians per minute, as the resonance terms use it.
constexpr double kEarthRotationPerMinute = 4.37526908801129966e-3;

// A cosine of the inclination this close to -1 would divide by zero in the long-period terms.
constexpr double kNearRetrogradeLimit = 1.5e-12;

// The lunar and solar coefficients of an orbit: the third-body expansion once with the Sun's
// elements and once with the Moon's, for the secular rates and the periodic terms.
struct ThirdBodyTerms {
    double s1, s2, s3, s4, s5;
    double z1, z3, z11, z13, z21, z23, z31, z33;
    double z2, z12, z22, z32, s6, s7;  // for the periodic terms only
};

struct ThirdBodyPair {
    ThirdBodyTerms sun;
    ThirdBodyTerms moon;
    double zmol, zmos;  // the Moon's and the Sun's mean anomalies at the epoch
};

// Runs the same expansion twice: the first round takes the Sun's fixed angles and the orbit's own
// node, the second the Moon's angles found below, with the node measured from the Moon's. Angles
// are in radians and mean_motion in radians per minute; mean_motion must be non-zero, since s3
// divides by it.
ThirdBodyPair ThirdBodyExpansion(double epoch_days, double ecc, double argp, double incl,
                                 double node, double mean_motion) {
    constexpr double kSunCoefficient = 2.9864797e-6;
    constexpr double kMoonCoefficient = 4.7968065e-7;
    constexpr double kSunSinInclination = 0.39785416;
    constexpr double kSunCosInclination = 0.91744867;
    constexpr double kSunCosPerigee = 0.1945905;
    constexpr double kSunSinPerigee = -0.98088458;

    const double snodm = std::sin(node);
    const double cnodm = std::cos(node);
    const double sinomm = std::sin(argp);
    const double cosomm = std::cos(argp);
    const double sinim = std::sin(incl);
    const double cosim = std::cos(incl);
    const double emsq = ecc * ecc;
    const double betasq = 1 - emsq;
    const double rtemsq = std::sqrt(betasq);

    // The Moon's orbit at the epoch: its node regresses over 18.6 years.
    const double day = epoch_days + 18261.5;
    // fmod keeps the sign of its argument, so this angle lies in (-2π, 2π) rather than 0..2π.
    const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * day, kTwoPi);
    const double stem = std::sin(xnodce);
    const double ctem = std::cos(xnodce);
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1 - zcosil * zcosil);
    // zcosil stays within about 0.878..0.949 for any ctem, so zsinil is never zero and this
    // division is defined.
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1 - zsinhl * zsinhl);
    const double gam = 5.8351514 + 0.0019443680 * day;
    double zx = 0.39785416 * stem / zsinil;
    const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    // atan2 gives an angle in -π..π, to which gam is added and xnodce taken away; its cosine and
    // sine replace the Sun's perigee terms in the second round.
    zx = std::atan2(zx, zy);
    zx = gam + zx - xnodce;
    const double zcosgl = std::cos(zx);
    const double zsingl = std::sin(zx);

    ThirdBodyPair pair{};
    // The first round uses the Sun's fixed perigee and inclination together with the orbit's own
    // node; the end of the first round overwrites all of these with the Moon's.
    double zcosg = kSunCosPerigee;
    double zsing = kSunSinPerigee;
    double zcosi = kSunCosInclination;
    double zsini = kSunSinInclination;
    double zcosh = cnodm;
    double zsinh = snodm;
    double cc = kSunCoefficient;
    const double xnoi = 1 / mean_motion;

    // Body 0 fills pair.sun and body 1 pair.moon, with the same formulas.
    for (int body = 0; body < 2; ++body) {
        ThirdBodyTerms& t = body == 0 ? pair.sun : pair.moon;
        // a1..a10 combine the body's angles; a2 and a4..a6 then rotate them by the satellite's
        // inclination, and x1..x8 by its argument of perigee.
        const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        const double a8 = zsing * zsini;
        const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        const double a10 = zcosg * zsini;
        const double a2 = cosim * a7 + sinim * a8;
        const double a4 = cosim * a9 + sinim * a10;
        const double a5 = -sinim * a7 + cosim * a8;
        const double a6 = -sinim * a9 + cosim * a10;

        const double x1 = a1 * cosomm + a2 * sinomm;
        const double x2 = a3 * cosomm + a4 * sinomm;
        const double x3 = -a1 * sinomm + a2 * cosomm;
        const double x4 = -a3 * sinomm + a4 * cosomm;
        const double x5 = a5 * sinomm;
        const double x6 = a6 * sinomm;
        const double x7 = a5 * cosomm;
        const double x8 = a6 * cosomm;

        // z31..z33 come first because z1..z3 use them twice: once with emsq just below and once
        // with betasq on the doubling lines.
        t.z31 = 12 * x1 * x1 - 3 * x3 * x3;
        t.z32 = 24 * x1 * x2 - 6 * x3 * x4;
        t.z33 = 12 * x2 * x2 - 3 * x4 * x4;
        t.z1 = 3 * (a1 * a1 + a2 * a2) + t.z31 * emsq;
        t.z2 = 6 * (a1 * a3 + a2 * a4) + t.z32 * emsq;
        t.z3 = 3 * (a3 * a3 + a4 * a4) + t.z33 * emsq;
        t.z11 = -6 * a1 * a5 + emsq * (-24 * x1 * x7 - 6 * x3 * x5);
        t.z12 =
            -6 * (a1 * a6 + a3 * a5) + emsq * (-24 * (x2 * x7 + x1 * x8) - 6 * (x3 * x6 + x4 * x5));
        t.z13 = -6 * a3 * a6 + emsq * (-24 * x2 * x8 - 6 * x4 * x6);
        t.z21 = 6 * a2 * a5 + emsq * (24 * x1 * x5 - 6 * x3 * x7);
        t.z22 =
            6 * (a4 * a5 + a2 * a6) + emsq * (24 * (x2 * x5 + x1 * x6) - 6 * (x4 * x7 + x3 * x8));
        t.z23 = 6 * a4 * a6 + emsq * (24 * x2 * x6 - 6 * x4 * x8);
        // Worked: for a circular orbit (emsq = 0, betasq = 1), z1 = 3(a1² + a2²) becomes 6(a1² +
        // a2²) + z31 here.
        t.z1 = t.z1 + t.z1 + betasq * t.z31;
        t.z2 = t.z2 + t.z2 + betasq * t.z32;
        t.z3 = t.z3 + t.z3 + betasq * t.z33;
        // s3 = cc / n; s2 and s4 scale it by 1/sqrt(1 - e²) and sqrt(1 - e²), and s1 carries a
        // factor of e, so s1 and the eccentricity terms built from it vanish for a circular orbit.
        t.s3 = cc * xnoi;
        t.s2 = -0.5 * t.s3 / rtemsq;
        t.s4 = t.s3 * rtemsq;
        t.s1 = -15 * ecc * t.s4;
        t.s5 = x1 * x3 + x2 * x4;
        t.s6 = x2 * x3 + x1 * x4;
        t.s7 = x2 * x4 - x1 * x3;

        // The Moon's angles, referred to the orbit's node, for the second round.
        zcosg = zcosgl;
        zsing = zsingl;
        zcosi = zcosil;
        zsini = zsinil;
        // The difference formulas give the cosine and sine of the orbit's node less the Moon's
        // node angle, whose sine is zsinhl.
        zcosh = zcoshl * cnodm + zsinhl * snodm;
        zsinh = snodm * zcoshl - cnodm * zsinhl;
        cc = kMoonCoefficient;
    }
    // The two mean anomalies at the epoch; ApplyLunarSolarPeriodics adds each body's rate times t
    // to them.
    pair.zmol = std::fmod(4.7199672 + 0.22997150 * day - gam, kTwoPi);
    pair.zmos = std::fmod(6.2565837 + 0.017201977 * day, kTwoPi);
    return pair;
}

}  // namespace

// Returns a fixed text for each error; the final return covers any value outside the listed cases.
const char* Sgp4ErrorText(Sgp4Error error) {
    switch (error) {
        case Sgp4Error::MeanEccentricity:
            return "the mean eccentricity left its range (the orbit decayed or the elements "
                   "are wrong)";
        case Sgp4Error::MeanMotion:
            return "the mean motion fell to zero";
        case Sgp4Error::PerturbedEccentricity:
            return "the eccentricity with the lunar and solar terms left its range";
        case Sgp4Error::SemiLatusRectum:
            return "the orbit's semi-latus rectum fell below zero";
        case Sgp4Error::Decayed:
            return "the satellite is below the Earth's surface (decayed)";
    }
    return "the model failed";
}

Sgp4::Sgp4(const Elements& elements)
    : epoch_unix_s_(elements.EpochUnixSeconds()),
      bstar_(elements.bstar),
      ecco_(elements.eccentricity),
      inclo_(elements.inclination_deg * kDegree),
      nodeo_(elements.raan_deg * kDegree),
      argpo_(elements.argument_of_perigee_deg * kDegree),
      mo_(elements.mean_anomaly_deg * kDegree) {
    // epoch_days is used only by the deep-space expansion.
    const double epoch_days = elements.EpochDays1950();
    // Worked: 15 rev/day gives 15 × 2π / 1440 ≈ 0.0654 rad/min, a period of 96 minutes.
    const double no_kozai = elements.mean_motion_rev_per_day * kTwoPi / kMinutesPerDay;

    // The mean motion as fitted holds part of the J2 effect (Kozai's mean motion); the
    // model's own (Brouwer's) comes back from it and the semi-major axis.
    const double eccsq = ecco_ * ecco_;
    const double omeosq = 1 - eccsq;
    const double rteosq = std::sqrt(omeosq);
    const double cosio = std::cos(inclo_);
    const double cosio2 = cosio * cosio;
    // ak is the semi-major axis in Earth radii from Kepler's third law, (kXke / n)^(2/3); del is
    // recomputed once with the corrected axis adel before it is divided out of the mean motion.
    const double ak = std::pow(kXke / no_kozai, kTwoThirds);
    const double d1 = 0.75 * kJ2 * (3 * cosio2 - 1) / (rteosq * omeosq);
    double del = d1 / (ak * ak);
    const double adel = ak * (1 - del * del - del * (1.0 / 3.0 + 134 * del * del / 81));
    del = d1 / (adel * adel);
    // del > 0 exactly when 3cos²i > 1, since the other factors are positive; at such inclinations
    // no_ comes out below no_kozai.
    no_ = no_kozai / (1 + del);

    const double ao = std::pow(kXke / no_, kTwoThirds);
    const double sinio = std::sin(inclo_);
    // po is the semi-latus rectum and rp the perigee radius, both in Earth radii, and ao is
    // recomputed from the corrected mean motion.
    const double po = ao * omeosq;
    const double con42 = 1 - 5 * cosio2;
    // Expands to 3cos²i − 1; Propagate rebuilds the same form from the perturbed inclination for
    // deep-space orbits.
    con41_ = -con42 - cosio2 - cosio2;
    const double posq = po * po;
    const double rp = ao * (1 - ecco_);
    gsto_ = GreenwichSiderealAngle(epoch_unix_s_);

    // The atmosphere's density falls off above the perigee; a low perigee moves the
    // reference height s of the density function down.
    simple_drag_ = rp < 220 / kEarthRadiusKm + 1;
    double sfour = 78 / kEarthRadiusKm + 1;
    double qzms24 = std::pow((120 - 78) / kEarthRadiusKm, 4);
    const double perigee_km = (rp - 1) * kEarthRadiusKm;
    // Worked: a 120 km perigee gives s = 42 km and qzms24 = ((120 − 42)/R)^4, while any perigee
    // under 98 km, such as 90 km, gives s = 20 km.
    if (perigee_km < 156) {
        sfour = perigee_km < 98 ? 20 : perigee_km - 78;
        qzms24 = std::pow((120 - sfour) / kEarthRadiusKm, 4);
        sfour = sfour / kEarthRadiusKm + 1;
    }
    const double pinvsq = 1 / posq;
    // tsi = 1/(ao − s), and eta_ is the eccentricity times ao/(ao − s); psisq takes the absolute
    // value so that the 3.5 power below is taken of a non-negative number.
    const double tsi = 1 / (ao - sfour);
    eta_ = ao * ecco_ * tsi;
    const double etasq = eta_ * eta_;
    const double eeta = ecco_ * eta_;
    const double psisq = std::fabs(1 - etasq);
    const double coef = qzms24 * std::pow(tsi, 4);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double cc2 = coef1 * no_ *
                       (ao * (1 + 1.5 * etasq + eeta * (4 + etasq)) +
                        0.375 * kJ2 * tsi / psisq * con41_ * (8 + 3 * etasq * (8 + etasq)));
    // cc1_ is the leading drag rate, B* times cc2; Propagate's tempa = 1 − cc1_·t shrinks the
    // semi-major axis, and t2cof_ and nodecf_ are derived from it.
    cc1_ = bstar_ * cc2;
    double cc3 = 0;
    // cc3 here, and xmcof_ below, divide by the eccentricity, so at eccentricities of 1e-4 or less
    // both stay zero and their drag terms drop out.
    if (ecco_ > 1.0e-4) cc3 = -2 * coef * tsi * kJ3OverJ2 * no_ * sinio / ecco_;
    x1mth2_ = 1 - cosio2;
    cc4_ = 2 * no_ * coef1 * ao * omeosq *
           (eta_ * (2 + 0.5 * etasq) + ecco_ * (0.5 + 2 * etasq) -
            kJ2 * tsi / (ao * psisq) *
                (-3 * con41_ * (1 - 2 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                 0.75 * x1mth2_ * (2 * etasq - eeta * (1 + etasq)) * std::cos(2 * argpo_)));
    cc5_ = 2 * coef1 * ao * omeosq * (1 + 2.75 * (etasq + eeta) + eeta * etasq);

    // Secular rates of the mean anomaly, the perigee and the node from J2 and J4.
    const double cosio4 = cosio2 * cosio2;
    const double temp1 = 1.5 * kJ2 * pinvsq * no_;
    const double temp2 = 0.5 * temp1 * kJ2 * pinvsq;
    const double temp3 = -0.46875 * kJ4 * pinvsq * pinvsq * no_;
    // All three rates are in radians per minute: mdot_ starts from no_ and adds J2 and J2² terms,
    // while argpdot_ and nodedot_ add J4 terms as well.
    mdot_ = no_ + 0.5 * temp1 * rteosq * con41_ +
            0.0625 * temp2 * rteosq * (13 - 78 * cosio2 + 137 * cosio4);
    argpdot_ = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7 - 114 * cosio2 + 395 * cosio4) +
               temp3 * (3 - 36 * cosio2 + 49 * cosio4);
    const double xhdot1 = -temp1 * cosio;
    nodedot_ = xhdot1 + (0.5 * temp2 * (4 - 19 * cosio2) + 2 * temp3 * (3 - 7 * cosio2)) * cosio;
    // omgcof_ and xmcof_ feed the higher-order drag shifts of perigee and mean anomaly, which
    // Propagate applies only when simple_drag_ is false.
    omgcof_ = bstar_ * cc3 * std::cos(argpo_);
    xmcof_ = 0;
    if (ecco_ > 1.0e-4) xmcof_ = -kTwoThirds * coef * bstar_ / eeta;
    nodecf_ = 3.5 * omeosq * xhdot1 * cc1_;
    t2cof_ = 1.5 * cc1_;
    // Near a 180-degree inclination 1 + cos i tends to zero, so the divisor is held at
    // kNearRetrogradeLimit there, which keeps xlcof_ finite.
    const double near_minus_one =
        std::fabs(cosio + 1) > kNearRetrogradeLimit ? 1 + cosio : kNearRetrogradeLimit;
    xlcof_ = -0.25 * kJ3OverJ2 * sinio * (3 + 5 * cosio) / near_minus_one;
    aycof_ = -0.5 * kJ3OverJ2 * sinio;
    // delmo_ is (1 + eta cos M0)^3, the epoch value that Propagate subtracts, so its delm is zero
    // at t = 0.
    const double delmotemp = 1 + eta_ * std::cos(mo_);
    delmo_ = delmotemp * delmotemp * delmotemp;
    sinmao_ = std::sin(mo_);
    x7thm1_ = 7 * cosio2 - 1;

    // Worked: 2 rev/day gives a period near 720 minutes and takes this branch, while 15 rev/day
    // (96 minutes) does not. Deep-space orbits also always use the simple drag form.
    if (kTwoPi / no_ >= 225) {
        deep_space_ = true;
        simple_drag_ = true;
        InitDeepSpace(epoch_days, eccsq);
    }

    // Higher-order drag coefficients, built from powers of cc1_; they are zeroed in the other
    // case.
    if (!simple_drag_) {
        const double cc1sq = cc1_ * cc1_;
        d2_ = 4 * ao * tsi * cc1sq;
        const double temp = d2_ * tsi * cc1_ / 3;
        d3_ = (17 * ao + sfour) * temp;
        d4_ = 0.5 * temp * ao * tsi * (221 * ao + 31 * sfour) * cc1_;
        t3cof_ = d2_ + 2 * cc1sq;
        t4cof_ = 0.25 * (3 * d3_ + cc1_ * (12 * d2_ + 10 * cc1sq));
        t5cof_ = 0.2 * (3 * d4_ + 12 * cc1_ * d3_ + 6 * d2_ * d2_ + 15 * cc1sq * (2 * d2_ + cc1sq));
    } else {
        d2_ = d3_ = d4_ = t3cof_ = t4cof_ = t5cof_ = 0;
    }

    // Runs last, once every member that Propagate reads is set, the deep-space ones included; the
    // error at the epoch, if any, is kept in epoch_error_.
    epoch_error_ = Propagate(0).error;
}

// Minutes per revolution from no_, the corrected mean motion in radians per minute; 225 or more
// marks the deep-space case in the constructor.
double Sgp4::PeriodMinutes() const {
    return kTwoPi / no_;
}

// Called from the constructor after gsto_, no_, mdot_, argpdot_ and nodedot_ are set, because the
// resonance terms read them.
void Sgp4::InitDeepSpace(double epoch_days, double eccsq) {
    constexpr double kSunRate = 1.19459e-5;  // the Sun's mean motion, rad/min
    constexpr double kMoonRate = 1.5835218e-4;
    constexpr double kSunEccentricity = 0.01675;
    constexpr double kMoonEccentricity = 0.05490;
    // Inclinations within 3 degrees of the equator give the node no lunar-solar rate.
    constexpr double kEquatorialLimit = 5.2359877e-2;

    const ThirdBodyPair pair = ThirdBodyExpansion(epoch_days, ecco_, argpo_, inclo_, nodeo_, no_);
    const ThirdBodyTerms& s = pair.sun;
    const ThirdBodyTerms& m = pair.moon;
    const double emsq = ecco_ * ecco_;
    const double sinim = std::sin(inclo_);
    const double cosim = std::cos(inclo_);

    // Periodic coefficients.
    LunarSolar& l = ls_;
    l.se2 = 2 * s.s1 * s.s6;
    l.se3 = 2 * s.s1 * s.s7;
    l.si2 = 2 * s.s2 * s.z12;
    l.si3 = 2 * s.s2 * (s.z13 - s.z11);
    l.sl2 = -2 * s.s3 * s.z2;
    l.sl3 = -2 * s.s3 * (s.z3 - s.z1);
    l.sl4 = -2 * s.s3 * (-21 - 9 * emsq) * kSunEccentricity;
    l.sgh2 = 2 * s.s4 * s.z32;
    l.sgh3 = 2 * s.s4 * (s.z33 - s.z31);
    l.sgh4 = -18 * s.s4 * kSunEccentricity;
    l.sh2 = -2 * s.s2 * s.z22;
    l.sh3 = -2 * s.s2 * (s.z23 - s.z21);
    l.ee2 = 2 * m.s1 * m.s6;
    l.e3 = 2 * m.s1 * m.s7;
    l.xi2 = 2 * m.s2 * m.z12;
    l.xi3 = 2 * m.s2 * (m.z13 - m.z11);
    l.xl2 = -2 * m.s3 * m.z2;
    l.xl3 = -2 * m.s3 * (m.z3 - m.z1);
    l.xl4 = -2 * m.s3 * (-21 - 9 * emsq) * kMoonEccentricity;
    l.xgh2 = 2 * m.s4 * m.z32;
    l.xgh3 = 2 * m.s4 * (m.z33 - m.z31);
    l.xgh4 = -18 * m.s4 * kMoonEccentricity;
    l.xh2 = -2 * m.s2 * m.z22;
    l.xh3 = -2 * m.s2 * (m.z23 - m.z21);
    l.zmol = pair.zmol;
    l.zmos = pair.zmos;

    // Secular rates.
    const bool equatorial = inclo_ < kEquatorialLimit || inclo_ > kPi - kEquatorialLimit;
    const double ses = s.s1 * kSunRate * s.s5;
    const double sis = s.s2 * kSunRate * (s.z11 + s.z13);
    const double sls = -kSunRate * s.s3 * (s.z1 + s.z3 - 14 - 6 * emsq);
    const double sghs = s.s4 * kSunRate * (s.z31 + s.z33 - 6);
    double shs = equatorial ? 0 : -kSunRate * s.s2 * (s.z21 + s.z23);
    if (sinim != 0) shs = shs / sinim;
    const double sgs = sghs - cosim * shs;
    // The total rates, Sun plus Moon, per minute; ApplyDeepSecular adds them times t.
    l.dedt = ses + m.s1 * kMoonRate * m.s5;
    l.didt = sis + m.s2 * kMoonRate * (m.z11 + m.z13);
    l.dmdt = sls - kMoonRate * m.s3 * (m.z1 + m.z3 - 14 - 6 * emsq);
    const double sghl = m.s4 * kMoonRate * (m.z31 + m.z33 - 6);
    const double shll = equatorial ? 0 : -kMoonRate * m.s2 * (m.z21 + m.z23);
    // domdt takes the Sun's part sgs = sghs − cos i · shs and adds the Moon's part in the same
    // form below.
    l.domdt = sgs + sghl;
    l.dnodt = shs;
    if (sinim != 0) {
        l.domdt = l.domdt - cosim / sinim * shll;
        l.dnodt = l.dnodt + shll / sinim;
    }

    // Resonance with the Earth's tesseral harmonics: a one-day period, or half a day with an
    // eccentric orbit (the Molniya kind).
    const double nm = no_;
    const double em = ecco_;
    resonance_ = 0;
    // The two bands do not overlap, so resonance_ ends up as 0, 1 or 2; case 1 depends only on the
    // mean motion, case 2 also needs an eccentricity of at least 0.5.
    if (nm < 0.0052359877 && nm > 0.0034906585) resonance_ = 1;
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) resonance_ = 2;
    if (resonance_ == 0) return;

    const double theta = gsto_;  // at the epoch
    // aonv is 1/a in Earth radii, (n / kXke)^(2/3); each higher harmonic below gains one more
    // factor of it through temp1.
    const double aonv = std::pow(nm / kXke, kTwoThirds);
    Resonance& r = res_;
    if (resonance_ == 2) {
        constexpr double kRoot22 = 1.7891679e-6;
        constexpr double kRoot32 = 3.7393792e-7;
        constexpr double kRoot44 = 7.3636953e-9;
        constexpr double kRoot52 = 1.1428639e-7;
        constexpr double kRoot54 = 2.1765803e-9;
        const double cosisq = cosim * cosim;
        const double e = ecco_;
        const double esq = eccsq;
        const double eoc = e * esq;
        const double g201 = -0.306 - (e - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        // The g coefficients are polynomials in e fitted piecewise: one set up to e = 0.65 and
        // another above it, with g520 split again at 0.715 and g533, g521 and g532 split at 0.7.
        if (e <= 0.65) {
            g211 = 3.616 - 13.2470 * e + 16.2900 * esq;
            g310 = -19.302 + 117.3900 * e - 228.4190 * esq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * e - 214.6334 * esq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * e - 471.0940 * esq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * e - 1629.014 * esq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * e - 5740.032 * esq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * e - 508.738 * esq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * e - 2415.925 * esq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * e - 2366.899 * esq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * e - 7193.992 * esq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * e - 24462.770 * esq + 12422.520 * eoc;
            if (e > 0.715) {
                g520 = -5149.66 + 29936.92 * e - 54087.36 * esq + 31324.56 * eoc;
            } else {
                g520 = 1464.74 - 4664.75 * e + 3763.64 * esq;
            }
        }
        if (e < 0.7) {
            g533 = -919.22770 + 4988.6100 * e - 9064.7700 * esq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * e - 8491.4146 * esq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * e - 8624.7700 * esq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * e - 229838.20 * esq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * e - 309468.16 * esq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * e - 242699.48 * esq + 115605.82 * eoc;
        }
        const double sini2 = sinim * sinim;
        const double f220 = 0.75 * (1 + 2 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1 - 2 * cosim - 3 * cosisq);
        const double f322 = -1.875 * sinim * (1 + 2 * cosim - 3 * cosisq);
        const double f441 = 35 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 =
            9.84375 * sinim *
            (sini2 * (1 - 2 * cosim - 5 * cosisq) + 0.33333333 * (-2 + 4 * cosim + 6 * cosisq));
        const double f523 = sinim * (4.92187512 * sini2 * (-2 - 4 * cosim + 10 * cosisq) +
                                     6.56250012 * (1 + 2 * cosim - 3 * cosisq));
        const double f542 =
            29.53125 * sinim * (2 - 8 * cosim + cosisq * (-12 + 8 * cosim + 10 * cosisq));
        const double f543 =
            29.53125 * sinim * (-2 - 8 * cosim + cosisq * (12 + 8 * cosim - 10 * cosisq));
        const double xno2 = nm * nm;
        const double ainv2 = aonv * aonv;
        double temp1 = 3 * xno2 * ainv2;
        double temp = temp1 * kRoot22;
        // Each d term is a strength times an inclination function f and an eccentricity function
        // g.
        r.d2201 = temp * f220 * g201;
        r.d2211 = temp * f221 * g211;
        temp1 = temp1 * aonv;
        temp = temp1 * kRoot32;
        r.d3210 = temp * f321 * g310;
        r.d3222 = temp * f322 * g322;
        temp1 = temp1 * aonv;
        temp = 2 * temp1 * kRoot44;
        r.d4410 = temp * f441 * g410;
        r.d4422 = temp * f442 * g422;
        temp1 = temp1 * aonv;
        temp = temp1 * kRoot52;
        r.d5220 = temp * f522 * g520;
        r.d5232 = temp * f523 * g532;
        temp = 2 * temp1 * kRoot54;
        r.d5421 = temp * f542 * g521;
        r.d5433 = temp * f543 * g533;
        // xlamo = M + 2Ω − 2θ at the epoch, and ApplyDeepSecular inverts the same combination;
        // xfact is this angle's rate less the mean motion, which the integrator adds back as xni.
        r.xlamo = std::fmod(mo_ + nodeo_ + nodeo_ - theta - theta, kTwoPi);
        r.xfact = mdot_ + l.dmdt + 2 * (nodedot_ + l.dnodt - kEarthRotationPerMinute) - no_;
    } else {
        constexpr double kQ22 = 1.7891679e-6;
        constexpr double kQ31 = 2.1460748e-6;
        constexpr double kQ33 = 2.2123015e-7;
        const double g200 = 1 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1 + 2 * emsq;
        const double g300 = 1 + emsq * (-6 + 6.60937 * emsq);
        const double f220 = 0.75 * (1 + cosim) * (1 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1 + 3 * cosim) - 0.75 * (1 + cosim);
        double f330 = 1 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        // The one-day case uses three terms, del1..del3, scaled by successive powers of aonv.
        const double del1 = 3 * nm * nm * aonv * aonv;
        r.del2 = 2 * del1 * f220 * g200 * kQ22;
        r.del3 = 3 * del1 * f330 * g300 * kQ33 * aonv;
        r.del1 = del1 * f311 * g310 * kQ31 * aonv;
        // xlamo = M + Ω + ω − θ, and ApplyDeepSecular inverts it in the same way for resonance_ 1.
        r.xlamo = std::fmod(mo_ + nodeo_ + argpo_ - theta, kTwoPi);
        r.xfact = mdot_ + (argpdot_ + nodedot_) - kEarthRotationPerMinute + l.dmdt + l.domdt +
                  l.dnodt - no_;
    }
}

// Adds the third-body secular rates times t to the mean elements in place, with t in minutes from
// the epoch; for resonant orbits it then replaces nm and mm with integrated values.
void Sgp4::ApplyDeepSecular(double t, double& em, double& argpm, double& inclm, double& mm,
                            double& nodem, double& nm) const {
    const LunarSolar& l = ls_;
    em += l.dedt * t;
    inclm += l.didt * t;
    argpm += l.domdt * t;
    nodem += l.dnodt * t;
    mm += l.dmdt * t;
    if (resonance_ == 0) return;

    // The resonance terms are integrated from the epoch in steps of half a day (Euler-
    // Maclaurin, second order), then carried to `t` by a Taylor step.
    constexpr double kStep = 720;
    constexpr double kHalfStepSquared = 259200;  // kStep * kStep / 2
    constexpr double kFasx2 = 0.13130908;
    constexpr double kFasx4 = 2.8843198;
    constexpr double kFasx6 = 0.37448087;
    constexpr double kG22 = 5.7686396;
    constexpr double kG32 = 0.95240898;
    constexpr double kG44 = 1.8014998;
    constexpr double kG52 = 1.0508330;
    constexpr double kG54 = 4.4108898;
    const Resonance& r = res_;
    // The sidereal angle at t, used to turn the integrated angle back into a mean anomaly.
    const double theta = std::fmod(gsto_ + t * kEarthRotationPerMinute, kTwoPi);
    const double delt = t > 0 ? kStep : -kStep;
    // Integration starts at the epoch: atime 0, mean motion no_ and angle xlamo.
    IntegratorStep step{0, no_, r.xlamo};
    // With try_to_lock, a call that finds the memo held integrates from the epoch instead of
    // waiting, and stores nothing.
    std::unique_lock memo(memo_.mutex, std::try_to_lock);
    if (memo.owns_lock()) {
        const IntegratorStep& kept = memo_.step;
        // A kept step is reused only when it lies on the same side of the epoch as t and no
        // farther out, because the loop only steps away from the epoch. Worked: after t = 2000 the
        // memo holds atime 1440; a call at 1500 resumes there, while one at 1000 or −2000 starts
        // over.
        if (kept.atime != 0 && t * kept.atime > 0 && std::fabs(t) >= std::fabs(kept.atime)) {
            step = kept;
        }
    }
    double& atime = step.atime;
    double& xni = step.xni;
    double& xli = step.xli;
    double xndt = 0;
    double xldot = 0;
    double xnddt = 0;
    double ft = 0;
    // Each round evaluates the rates at atime, then either stops within one step of t or takes a
    // full 720-minute step. Worked: t = 2000 steps from 0 to 720 to 1440 and stops with ft = 560;
    // t = 0 stops at once with ft = 0.
    for (;;) {
        if (resonance_ != 2) {
            xndt = r.del1 * std::sin(xli - kFasx2) + r.del2 * std::sin(2 * (xli - kFasx4)) +
                   r.del3 * std::sin(3 * (xli - kFasx6));
            xldot = xni + r.xfact;
            xnddt = r.del1 * std::cos(xli - kFasx2) + 2 * r.del2 * std::cos(2 * (xli - kFasx4)) +
                    3 * r.del3 * std::cos(3 * (xli - kFasx6));
            xnddt = xnddt * xldot;
        } else {
            const double xomi = argpo_ + argpdot_ * atime;
            const double x2omi = xomi + xomi;
            const double x2li = xli + xli;
            xndt = r.d2201 * std::sin(x2omi + xli - kG22) + r.d2211 * std::sin(xli - kG22) +
                   r.d3210 * std::sin(xomi + xli - kG32) + r.d3222 * std::sin(-xomi + xli - kG32) +
                   r.d4410 * std::sin(x2omi + x2li - kG44) + r.d4422 * std::sin(x2li - kG44) +
                   r.d5220 * std::sin(xomi + xli - kG52) + r.d5232 * std::sin(-xomi + xli - kG52) +
                   r.d5421 * std::sin(xomi + x2li - kG54) + r.d5433 * std::sin(-xomi + x2li - kG54);
            xldot = xni + r.xfact;
            xnddt = r.d2201 * std::cos(x2omi + xli - kG22) + r.d2211 * std::cos(xli - kG22) +
                    r.d3210 * std::cos(xomi + xli - kG32) + r.d3222 * std::cos(-xomi + xli - kG32) +
                    r.d5220 * std::cos(xomi + xli - kG52) + r.d5232 * std::cos(-xomi + xli - kG52) +
                    2 * (r.d4410 * std::cos(x2omi + x2li - kG44) + r.d4422 * std::cos(x2li - kG44) +
                         r.d5421 * std::cos(xomi + x2li - kG54) +
                         r.d5433 * std::cos(-xomi + x2li - kG54));
            xnddt = xnddt * xldot;
        }
        if (std::fabs(t - atime) < kStep) {
            ft = t - atime;
            break;
        }
        // Second-order step: xli gains xldot·Δ + xndt·Δ²/2, since xndt is the rate of xldot, and
        // xni gains xndt·Δ + xnddt·Δ²/2; the Δ² term has the same sign whichever way the loop
        // steps.
        xli = xli + xldot * delt + xndt * kHalfStepSquared;
        xni = xni + xndt * delt + xnddt * kHalfStepSquared;
        atime = atime + delt;
    }
    // Saves the step reached, less than one step short of t, for the next call.
    if (memo.owns_lock()) memo_.step = step;
    // A final Taylor step over the remainder ft carries both values to t without touching the
    // stored step.
    nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
    // Undoes the combination xlamo was built from, using the current node, perigee and sidereal
    // angle: M + 2Ω − 2θ for resonance 2, M + Ω + ω − θ for resonance 1.
    if (resonance_ != 1) {
        mm = xl - 2 * nodem + 2 * theta;
    } else {
        mm = xl - nodem - argpm + theta;
    }
}

// Each body's mean anomaly advances from its epoch value, and zf adds a first-order eccentricity
// term to it. The periodic parts are the stored coefficients times f2 = sin²zf/2 − 1/4 and f3 =
// −sin zf cos zf / 2, summed for Sun and Moon.
void Sgp4::ApplyLunarSolarPeriodics(double t, LongPeriodic& e) const {
    constexpr double kSunRate = 1.19459e-5;
    constexpr double kSunEccentricity = 0.01675;
    constexpr double kMoonRate = 1.5835218e-4;
    constexpr double kMoonEccentricity = 0.05490;
    constexpr double kLyddaneLimit = 0.2;  // radians of inclination
    const LunarSolar& l = ls_;

    double zm = l.zmos + kSunRate * t;
    double zf = zm + 2 * kSunEccentricity * std::sin(zm);
    double sinzf = std::sin(zf);
    double f2 = 0.5 * sinzf * sinzf - 0.25;
    double f3 = -0.5 * sinzf * std::cos(zf);
    const double ses = l.se2 * f2 + l.se3 * f3;
    const double sis = l.si2 * f2 + l.si3 * f3;
    const double sls = l.sl2 * f2 + l.sl3 * f3 + l.sl4 * sinzf;
    const double sghs = l.sgh2 * f2 + l.sgh3 * f3 + l.sgh4 * sinzf;
    const double shs = l.sh2 * f2 + l.sh3 * f3;
    zm = l.zmol + kMoonRate * t;
    zf = zm + 2 * kMoonEccentricity * std::sin(zm);
    sinzf = std::sin(zf);
    f2 = 0.5 * sinzf * sinzf - 0.25;
    f3 = -0.5 * sinzf * std::cos(zf);
    const double sel = l.ee2 * f2 + l.e3 * f3;
    const double sil = l.xi2 * f2 + l.xi3 * f3;
    const double sll = l.xl2 * f2 + l.xl3 * f3 + l.xl4 * sinzf;
    const double sghl = l.xgh2 * f2 + l.xgh3 * f3 + l.xgh4 * sinzf;
    const double shll = l.xh2 * f2 + l.xh3 * f3;
    const double pe = ses + sel;
    const double pinc = sis + sil;
    const double pl = sls + sll;
    double pgh = sghs + sghl;
    double ph = shs + shll;

    // Inclination and eccentricity take their terms first, so the sine and cosine below, used in
    // both branches, are of the perturbed inclination.
    e.inclination += pinc;
    e.eccentricity += pe;
    const double sinip = std::sin(e.inclination);
    const double cosip = std::cos(e.inclination);
    // At 0.2 rad or more the terms are applied directly: ph is divided by sin i, and its share is
    // taken off the perigee term.
    if (e.inclination >= kLyddaneLimit) {
        ph = ph / sinip;
        pgh = pgh - cosip * ph;
        e.perigee += pgh;
        e.node += ph;
        e.mean_anomaly += pl;
        return;
    }
    // Near the equator the node is ill defined: Lyddane's form applies the terms to
    // elements without the division by sin(i).
    const double sinop = std::sin(e.node);
    const double cosop = std::cos(e.node);
    // alfdp and betdp are sin i sin Ω and sin i cos Ω, which stay defined as i tends to zero; the
    // new node is their atan2, and the perigee is recovered last from the longitude sum xls.
    double alfdp = sinip * sinop;
    double betdp = sinip * cosop;
    const double dalf = ph * cosop + pinc * cosip * sinop;
    const double dbet = -ph * sinop + pinc * cosip * cosop;
    alfdp += dalf;
    betdp += dbet;
    // fmod keeps the sign, so the node lies within (−2π, 2π) when xls uses it.
    e.node = std::fmod(e.node, kTwoPi);
    double xls = e.mean_anomaly + e.perigee + cosip * e.node;
    const double dls = pl + pgh - pinc * e.node * sinip;
    xls += dls;
    const double xnoh = e.node;
    e.node = std::atan2(alfdp, betdp);
    // Keep the node on the same turn as before, so the argument of latitude stays continuous.
    if (std::fabs(xnoh - e.node) > kPi) {
        e.node += e.node < xnoh ? kTwoPi : -kTwoPi;
    }
    e.mean_anomaly += pl;
    e.perigee = xls - e.mean_anomaly - cosip * e.node;
}

// Position in km and velocity in km/s at t minutes from the epoch, in the frame that the node and
// inclination are measured in. Most errors return early with the state left as constructed;
// Decayed is set only after the state is filled.
Sgp4Result Sgp4::Propagate(double t) const {
    Sgp4Result result;

    // Secular gravity and drag.
    const double xmdf = mo_ + mdot_ * t;
    const double argpdf = argpo_ + argpdot_ * t;
    const double nodedf = nodeo_ + nodedot_ * t;
    double argpm = argpdf;
    double mm = xmdf;
    const double t2 = t * t;
    double nodem = nodedf + nodecf_ * t2;
    // tempa scales the semi-major axis as a squared factor, tempe is taken off the eccentricity,
    // and templ times no_ is added to the mean anomaly.
    double tempa = 1 - cc1_ * t;
    double tempe = bstar_ * cc4_ * t;
    double templ = t2cof_ * t2;
    // delomg and delm shift the mean anomaly and the perigee by equal and opposite amounts, so
    // their sum is unchanged.
    if (!simple_drag_) {
        const double delomg = omgcof_ * t;
        const double delmtemp = 1 + eta_ * std::cos(xmdf);
        const double delm = xmcof_ * (delmtemp * delmtemp * delmtemp - delmo_);
        const double temp = delomg + delm;
        mm = xmdf + temp;
        argpm = argpdf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - d2_ * t2 - d3_ * t3 - d4_ * t4;
        tempe = tempe + bstar_ * cc5_ * (std::sin(mm) - sinmao_);
        templ = templ + t3cof_ * t3 + t4 * (t4cof_ + t * t5cof_);
    }
    double nm = no_;
    double em = ecco_;
    double inclm = inclo_;
    if (deep_space_) ApplyDeepSecular(t, em, argpm, inclm, mm, nodem, nm);

    // Checked before kXke / nm, which would divide by zero.
    if (nm <= 0) {
        result.error = Sgp4Error::MeanMotion;
        return result;
    }
    // nm is recomputed from am, so the mean motion rises as the axis shrinks. Worked: tempa = 0.99
    // makes am 0.9801 of its drag-free value and nm about 1.03 times larger.
    const double am = std::pow(kXke / nm, kTwoThirds) * tempa * tempa;
    nm = kXke / std::pow(am, 1.5);
    em = em - tempe;
    // Eccentricities from −0.001 up to but not including 1 pass this check; anything under 1e-6,
    // negative ones included, is then raised to 1e-6.
    if (em >= 1 || em < -0.001) {
        result.error = Sgp4Error::MeanEccentricity;
        return result;
    }
    if (em < 1.0e-6) em = 1.0e-6;
    mm = mm + no_ * templ;
    // The mean longitude is reduced as a whole and mm is recomputed from it, so mm, argpm and
    // nodem stay consistent after each is taken mod 2π.
    double xlm = mm + argpm + nodem;
    nodem = std::fmod(nodem, kTwoPi);
    argpm = std::fmod(argpm, kTwoPi);
    xlm = std::fmod(xlm, kTwoPi);
    mm = std::fmod(xlm - argpm - nodem, kTwoPi);

    // Lunar-solar periodics.
    LongPeriodic p{em, inclm, nodem, argpm, mm};
    double aycof = aycof_;
    double xlcof = xlcof_;
    double con41 = con41_;
    double x1mth2 = x1mth2_;
    double x7thm1 = x7thm1_;
    // The periodics can push the inclination below zero; flipping its sign, turning the node by π
    // and the perigee by −π describes the same orbit.
    if (deep_space_) {
        ApplyLunarSolarPeriodics(t, p);
        if (p.inclination < 0) {
            p.inclination = -p.inclination;
            p.node += kPi;
            p.perigee -= kPi;
        }
        if (p.eccentricity < 0 || p.eccentricity > 1) {
            result.error = Sgp4Error::PerturbedEccentricity;
            return result;
        }
    }
    const double sinip = std::sin(p.inclination);
    const double cosip = std::cos(p.inclination);
    // The J3 coefficients depend on the inclination, so deep-space orbits recompute them from the
    // perturbed one; near-Earth orbits keep the constructor's values.
    if (deep_space_) {
        aycof = -0.5 * kJ3OverJ2 * sinip;
        const double near_minus_one =
            std::fabs(cosip + 1) > kNearRetrogradeLimit ? 1 + cosip : kNearRetrogradeLimit;
        xlcof = -0.25 * kJ3OverJ2 * sinip * (3 + 5 * cosip) / near_minus_one;
    }

    // Long-period J3 terms.
    const double axnl = p.eccentricity * std::cos(p.perigee);
    double temp = 1 / (am * (1 - p.eccentricity * p.eccentricity));
    const double aynl = p.eccentricity * std::sin(p.perigee) + temp * aycof;
    const double xl = p.mean_anomaly + p.perigee + p.node + temp * xlcof * axnl;

    // Kepler's equation in the equinoctial elements, Newton's steps kept below 0.95 rad.
    const double u = std::fmod(xl - p.node, kTwoPi);
    double eo1 = u;
    double tem5 = 9999.9;
    double sineo1 = 0;
    double coseo1 = 0;
    for (int step = 0; std::fabs(tem5) >= 1.0e-12 && step < 10; ++step) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        tem5 = 1 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0 ? 0.95 : -0.95;
        eo1 = eo1 + tem5;
    }

    // Short-period J2 terms.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = am * (1 - el2);
    if (pl < 0) {
        result.error = Sgp4Error::SemiLatusRectum;
        return result;
    }
    // rl is the radius, rdotl the radial rate and rvdotl the transverse rate, all before the
    // short-period terms; su is the argument of latitude from its sine and cosine.
    const double rl = am * (1 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1 - el2);
    temp = esine / (1 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1 - 2 * sinu * sinu;
    temp = 1 / pl;
    const double temp1 = 0.5 * kJ2 * temp;
    const double temp2 = temp1 * temp;
    // Deep-space orbits recompute con41, x1mth2 and x7thm1 from the perturbed inclination;
    // near-Earth ones keep the constructor's values.
    if (deep_space_) {
        const double cosisq = cosip * cosip;
        con41 = 3 * cosisq - 1;
        x1mth2 = 1 - cosisq;
        x7thm1 = 7 * cosisq - 1;
    }
    // mrt is the radius in Earth radii with the J2 short-period terms; su, the node and the
    // inclination get their terms too, and mvt and rvdot are the corrected radial and transverse
    // rates.
    const double mrt = rl * (1 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = p.node + 1.5 * temp2 * cosip * sin2u;
    const double xinc = p.inclination + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / kXke;
    const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / kXke;

    // Orientation vectors.
    const double sinsu = std::sin(su);
    const double cossu = std::cos(su);
    const double snod = std::sin(xnode);
    const double cnod = std::cos(xnode);
    const double sini = std::sin(xinc);
    const double cosi = std::cos(xinc);
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    // uv points along the radius and vv along the direction of motion in the orbit plane, both
    // built from the corrected node, inclination and argument of latitude.
    const Vector3 uv{xmx * sinsu + cnod * cossu, xmy * sinsu + snod * cossu, sini * sinsu};
    const Vector3 vv{xmx * cossu - cnod * sinsu, xmy * cossu - snod * sinsu, sini * cossu};
    // Converts Earth radii per minute to km per second through kXke.
    const double km_per_s = kEarthRadiusKm * kXke / 60;
    for (int i = 0; i < 3; ++i) {
        result.state.position_km[i] = mrt * uv[i] * kEarthRadiusKm;
        result.state.velocity_km_s[i] = km_per_s * (mvt * uv[i] + rvdot * vv[i]);
    }
    // A radius under one Earth radius marks the satellite as decayed, yet the computed state is
    // still returned with the error. Worked: mrt = 1.1 gives a radius of about 7016 km.
    if (mrt < 1) result.error = Sgp4Error::Decayed;
    return result;
}

}  // namespace kestrin
