#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "model/dates.h"

namespace kestrin::testing_support {
namespace {

// A beacon at `time_s`, told apart by its name in value 0.
FrameRecord At(std::int64_t time_s, int name) {
    FrameRecord record;
    record.Timestamp = DateTimeText(time_s);
    record.PositionTime = record.Timestamp;
    record.Values[0] = name;
    return record;
}

class BatchTest : public ArchiveTest {};

// How many beacons were written after every eighth Add of beacons `step_s` apart, in batches
// of 8.
std::vector<std::int64_t> WrittenAfterEachEight(Archive& archive, std::int64_t step_s) {
    ArchiveWriter writer(archive, 8, FixedClock);
    std::vector<std::int64_t> written;
    for (int n = 1; n <= 64; ++n) {
        EXPECT_FALSE(writer.Add(At(1'700'000'000 + n * step_s, n), {}, "log.txt"));
        if (n % 8 == 0) written.push_back(writer.NewBeacons());
    }
    return written;
}

TEST_F(BatchTest, BeaconsWhoseTimesScatterAreWrittenInGrowingBatches) {
    // A second apart, in one or two of the 600 s intervals: every eight beacons are a batch.
    auto close = OpenArchive({}, "close.sqlite");
    EXPECT_EQ(WrittenAfterEachEight(*close, 1),
              (std::vector<std::int64_t>{8, 16, 24, 32, 40, 48, 56, 64}));
    // A day apart, each beacon an interval of its own: the batches grow to 16 and 32.
    auto scattered = OpenArchive({}, "scattered.sqlite");
    EXPECT_EQ(WrittenAfterEachEight(*scattered, 86400),
              (std::vector<std::int64_t>{8, 8, 24, 24, 24, 24, 56, 56}));
}

}  // namespace
}  // namespace kestrin::testing_support
