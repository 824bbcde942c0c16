// The element reader, the model and the pass search fed arbitrary text. Properties: a text
// gives sets or a line-numbered error, never both; every set read has its fields in range;
// the model gives a finite place or an error; passes come in order, each rising before its
// highest point and setting after it.
#include <cmath>
#include <string>

#include "fuzz_check.h"
#include "model/file_io.h"
#include "orbit/passes.h"
#include "orbit/tle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);
    const TleParse parse = ParseTle(text);
    if (parse.error) {
        FUZZ_CHECK(parse.sets.empty());
        FUZZ_CHECK(!parse.error->reason.empty());
        FUZZ_CHECK(parse.error->line_number >= 0 &&
                   static_cast<std::size_t>(parse.error->line_number) <= SplitLines(text).size());
        return 0;
    }
    FUZZ_CHECK(!parse.sets.empty());
    for (const Elements& set : parse.sets) {
        FUZZ_CHECK(set.inclination_deg >= 0 && set.inclination_deg <= 180);
        FUZZ_CHECK(set.eccentricity >= 0 && set.eccentricity < 1);
        FUZZ_CHECK(set.mean_motion_rev_per_day > 0 && set.mean_motion_rev_per_day <= 100);
        FUZZ_CHECK(set.epoch_day >= 1 && set.epoch_day <= 367);
        FUZZ_CHECK(set.epoch_year >= 1957 && set.epoch_year <= 2056);
        FUZZ_CHECK(std::isfinite(set.bstar));
    }

    const Sgp4 model(parse.sets.front());
    const Sgp4Result at_epoch = model.Propagate(0);
    FUZZ_CHECK(at_epoch.error == model.EpochError());
    if (at_epoch.error) return 0;
    for (const double coordinate : at_epoch.state.position_km) {
        FUZZ_CHECK(std::isfinite(coordinate));
    }

    const Station station{{48.1372, 11.5753, 0.52}, 5};
    const double from = model.EpochUnixSeconds();
    const PassSearch search = FindPasses(model, station, from, from + 86400);
    double last_los = -1e300;
    for (const Pass& pass : search.passes) {
        FUZZ_CHECK(pass.aos_s <= pass.tca_s && pass.tca_s <= pass.los_s);
        FUZZ_CHECK(pass.aos_s >= last_los);
        FUZZ_CHECK(pass.max_elevation_deg >= station.min_elevation_deg - 1e-6);
        FUZZ_CHECK(pass.max_elevation_deg <= 90);
        last_los = pass.los_s;
    }
    return 0;
}
