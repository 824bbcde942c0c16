// The model against the published verification set: every element set of SGP4-VER.TLE
// propagated to every time tcppver.out lists, and the sets that must fail failing with the
// model's error code. The files come with Debian's python3-sgp4 (installed for the tests).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orbit/sgp4.h"
#include "orbit/tle.h"

namespace kestrin {
namespace {

// Where python3-sgp4 puts them.
constexpr const char* kFolder = "/usr/lib/python3/dist-packages/sgp4/";

struct VerificationSet {
    Elements elements;
    double start_min = 0;
    double stop_min = 0;
    double step_min = 0;
};

struct Listed {
    double minutes;
    Vector3 position_km;
    Vector3 velocity_km_s;
};

struct ListedSet {
    std::int64_t catalogue_number;
    std::vector<Listed> times;
};

std::vector<VerificationSet> ReadSets() {
    std::ifstream file(std::string(kFolder) + "SGP4-VER.TLE");
    std::vector<VerificationSet> sets;
    std::string line1;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("1 ", 0) == 0) {
            line1 = line;
        } else if (line.rfind("2 ", 0) == 0) {
            // The file's hand-made sets keep the checksums of the sets they were edited from.
            const ElementLines read = ReadElementLines(line1, line.substr(0, 69), false);
            EXPECT_FALSE(read.error) << read.error->Message() << "\n" << line1 << "\n" << line;
            if (!read.elements) continue;
            VerificationSet set{*read.elements};
            std::istringstream times(line.substr(69));
            times >> set.start_min >> set.stop_min >> set.step_min;
            sets.push_back(set);
        }
    }
    return sets;
}

std::vector<ListedSet> ReadListed() {
    std::ifstream file(std::string(kFolder) + "tcppver.out");
    std::vector<ListedSet> listed;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        if (line.find("xx") != std::string::npos) {
            std::int64_t number = 0;
            fields >> number;
            listed.push_back({number, {}});
            continue;
        }
        Listed time{};
        if (!(fields >> time.minutes >> time.position_km[0] >> time.position_km[1] >>
              time.position_km[2] >> time.velocity_km_s[0] >> time.velocity_km_s[1] >>
              time.velocity_km_s[2])) {
            continue;
        }
        if (!listed.empty()) listed.back().times.push_back(time);
    }
    return listed;
}

double Distance(const Vector3& a, const Vector3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The times the verification run asked for: the epoch, then start to stop by step, and stop
// itself when the steps miss it.
std::vector<double> RequestedTimes(const VerificationSet& set) {
    std::vector<double> times{0};
    double t = set.start_min;
    for (; t < set.stop_min - 1e-9; t += set.step_min) {
        if (t != 0) times.push_back(t);
    }
    times.push_back(set.stop_min);
    return times;
}

bool IsListed(const ListedSet& listed, double minutes) {
    for (const Listed& time : listed.times) {
        if (std::fabs(time.minutes - minutes) < 1e-6) return true;
    }
    return false;
}

struct Failure {
    std::int64_t catalogue_number;
    double first_failing_min;  // the first requested time tcppver.out leaves out
    Sgp4Error error;
};

// The sets whose listing ends early. The file's comments name the reasons of the hand-made
// sets (33333: code 4; 33334 meant for code 2, which its elements turn into code 3 at the
// epoch already) and of the decayed ones (28872, 29141: lost, the satellite below the
// surface); the decaying low-perigee sets 22312 and 28350 end when drag drives the mean
// eccentricity out of range, and SL-12's half-million-minute run (20413) ends below the
// surface at perigee.
const Failure kFailures[] = {
    {22312, 494.2028672, Sgp4Error::MeanEccentricity},
    {28350, 1560, Sgp4Error::MeanEccentricity},
    {28872, 55, Sgp4Error::Decayed},
    {29141, 440, Sgp4Error::Decayed},
    {33333, 25, Sgp4Error::SemiLatusRectum},
    {33334, 0, Sgp4Error::PerturbedEccentricity},
    {20413, 1844345, Sgp4Error::Decayed},
};

const Failure* ExpectedFailure(const VerificationSet& set) {
    for (const Failure& failure : kFailures) {
        if (failure.catalogue_number != set.elements.catalogue_number) continue;
        // 20413 is in the file twice; only its long run fails.
        if (failure.catalogue_number == 20413 && set.start_min < 1e6) continue;
        return &failure;
    }
    return nullptr;
}

class Sgp4Verification : public ::testing::Test {
  protected:
    void SetUp() override {
        sets_ = ReadSets();
        listed_ = ReadListed();
        ASSERT_EQ(sets_.size(), 33u) << "the verification files are not where python3-sgp4 "
                                        "puts them, or not the ones expected";
        ASSERT_EQ(sets_.size(), listed_.size());
    }
    std::vector<VerificationSet> sets_;
    std::vector<ListedSet> listed_;
};

TEST_F(Sgp4Verification, EveryListedTimeWithinAMetreAndAMillimetrePerSecond) {
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        const VerificationSet& set = sets_[i];
        ASSERT_EQ(set.elements.catalogue_number, listed_[i].catalogue_number);
        const Sgp4 model(set.elements);
        // A set that fails at its epoch has the run's stale numbers beside it.
        if (model.EpochError()) continue;
        for (const Listed& time : listed_[i].times) {
            const Sgp4Result result = model.Propagate(time.minutes);
            const std::string where = std::to_string(set.elements.catalogue_number) + " at " +
                                      std::to_string(time.minutes) + " min";
            ASSERT_FALSE(result.error) << where << ": " << Sgp4ErrorText(*result.error);
            EXPECT_LE(Distance(result.state.position_km, time.position_km), 1e-3) << where;
            EXPECT_LE(Distance(result.state.velocity_km_s, time.velocity_km_s), 1e-6) << where;
        }
    }
}

TEST_F(Sgp4Verification, SetsThatMustFailStopWithTheirReason) {
    std::size_t failures_seen = 0;
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        const VerificationSet& set = sets_[i];
        const Sgp4 model(set.elements);
        const Failure* failure = ExpectedFailure(set);
        std::optional<double> first_missing;
        for (const double t : RequestedTimes(set)) {
            // The run prints the epoch even when it fails, with stale numbers.
            if (!IsListed(listed_[i], t) || (t == 0 && model.EpochError())) {
                first_missing = t;
                break;
            }
        }
        const std::string name = std::to_string(set.elements.catalogue_number);
        if (!failure) {
            EXPECT_FALSE(first_missing) << name << " lacks " << *first_missing << " min";
            continue;
        }
        ++failures_seen;
        ASSERT_TRUE(first_missing) << name << " was expected to fail";
        EXPECT_NEAR(*first_missing, failure->first_failing_min, 1e-6) << name;
        const Sgp4Result result = model.Propagate(*first_missing);
        ASSERT_TRUE(result.error) << name;
        EXPECT_EQ(*result.error, failure->error) << name << ": " << Sgp4ErrorText(*result.error);
    }
    EXPECT_EQ(failures_seen, std::size(kFailures));
}

// The resonant orbits (12 h and 24 h) keep their integrator's last step between calls: any
// order of calls, and calls from two threads at once, give the numbers of a model that
// integrates from the epoch for each (a fresh copy, which keeps nothing), to the last bit.
TEST_F(Sgp4Verification, ResonantOrbitsGiveTheSameNumbersInAnyOrderOfCalls) {
    constexpr double kYearMin = 525960;
    std::size_t long_period = 0;
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        const Sgp4 model(sets_[i].elements);
        if (model.EpochError() || model.PeriodMinutes() < 600) continue;
        ++long_period;
        std::vector<double> forward;
        for (const Listed& time : listed_[i].times) forward.push_back(time.minutes);
        for (double t = kYearMin; t < kYearMin + 3000; t += 250) forward.push_back(t);
        std::vector<double> backward(forward.rbegin(), forward.rend());
        // Far and near in turn, and to the other side of the epoch.
        std::vector<double> mixed;
        for (std::size_t k = 0; k < forward.size(); ++k) {
            mixed.push_back(k % 2 == 0 ? forward[k] : -forward[forward.size() - 1 - k]);
        }
        const auto expected = [&](double t) {
            const Sgp4 fresh = model;
            return fresh.Propagate(t);
        };
        const auto same = [&](const std::vector<double>& times,
                              const std::vector<Sgp4Result>& results, const char* order) {
            for (std::size_t k = 0; k < times.size(); ++k) {
                const Sgp4Result want = expected(times[k]);
                EXPECT_EQ(results[k].error, want.error);
                EXPECT_EQ(results[k].state.position_km, want.state.position_km)
                    << sets_[i].elements.catalogue_number << " " << order << " at " << times[k];
                EXPECT_EQ(results[k].state.velocity_km_s, want.state.velocity_km_s);
            }
        };
        const auto run = [&](const std::vector<double>& times) {
            std::vector<Sgp4Result> results;
            for (const double t : times) results.push_back(model.Propagate(t));
            return results;
        };
        same(forward, run(forward), "forward");
        same(backward, run(backward), "backward");
        same(mixed, run(mixed), "mixed");
        std::vector<Sgp4Result> from_thread;
        std::thread other([&] { from_thread = run(mixed); });
        const std::vector<Sgp4Result> from_here = run(forward);
        other.join();
        same(forward, from_here, "forward beside another thread");
        same(mixed, from_thread, "mixed beside another thread");
    }
    // The file's sets of 10 hours and more, its 12 h and 24 h resonant ones among them.
    EXPECT_GE(long_period, 8u);
}

}  // namespace
}  // namespace kestrin
