// The text log parser fed arbitrary text: it must finish, count no more beacons than the text
// has block headers, announce each beacon in order, and store texts free of tabs and line ends;
// and the lines it reads quickly must come out as when every line is worked step by step.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "checking_progress.h"
#include "decode/text_log.h"
#include "fuzz_check.h"
#include "model/frame_store.h"

namespace kestrin {
namespace {

std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

using kestrin::fuzz::CheckingProgress;

bool CleanText(const std::string& text) {
    return text.find('\t') == std::string::npos && text.find('\r') == std::string::npos;
}

// Equal to the bit, so a -0 for a 0 shows too.
bool SameRecord(const FrameRecord& a, const FrameRecord& b) {
    return a.Timestamp == b.Timestamp && a.PositionTime == b.PositionTime &&
           std::memcmp(a.Values.data(), b.Values.data(), sizeof(a.Values)) == 0;
}

}  // namespace
}  // namespace kestrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    static FrameStore session;  // 15000 records: built once, emptied per input
    session.ResetFrameStore();
    const std::string_view contents = fuzz::AsText(data, size);

    CheckingProgress progress(session);
    DecodeTextLog(contents, session, progress);

    FUZZ_CHECK(!progress.pending());
    FUZZ_CHECK(progress.counted() == session.FrameCount());
    FUZZ_CHECK(static_cast<std::size_t>(session.FrameCount()) <=
               Occurrences(contents, "Beacon type 1 0:"));
    FUZZ_CHECK(session.StoredFrameCount() <= session.FrameCount());
    for (int n = 1; n <= session.StoredFrameCount(); ++n) {
        FUZZ_CHECK(CleanText(session.Record(n).Timestamp));
        FUZZ_CHECK(CleanText(session.Record(n).PositionTime));
    }
    FUZZ_CHECK(session.Record(session.StoredFrameCount() + 1) == FrameRecord{});
    // An announcement is counted at most once per line that holds it.
    const std::optional<int> t11 = session.BeaconTypeCount(BeaconType::T11);
    FUZZ_CHECK(!t11 || static_cast<std::size_t>(*t11) <= Occurrences(contents, "Beacon type 1 1"));
    FUZZ_CHECK(session.BeaconTypeCount(BeaconType::T45).has_value());
    // The parse only reads: the dump text is the load's business, not the parser's.
    FUZZ_CHECK(session.DumpText().empty());

    static FrameStore step_by_step;
    step_by_step.ResetFrameStore();
    NoLoadProgress quiet;
    DecodeTextLogStepByStep(contents, step_by_step, quiet);
    FUZZ_CHECK(step_by_step.FrameCount() == session.FrameCount());
    for (int n = 1; n <= session.StoredFrameCount(); ++n) {
        FUZZ_CHECK(SameRecord(step_by_step.Record(n), session.Record(n)));
    }
    for (const BeaconTypeEntry& type : kBeaconTypes) {
        FUZZ_CHECK(step_by_step.BeaconTypeCount(type.type) == session.BeaconTypeCount(type.type));
    }
    return 0;
}
