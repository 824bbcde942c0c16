// The KISS reader fed arbitrary bytes: once whole, once cut into chunks at places taken from
// the input's first bytes. Both must give what a plain byte-by-byte reading of the framing
// rules gives: the same frame count, dump text, FrameBytes and records.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checking_progress.h"
#include "decode/beacon.h"
#include "decode/kiss_reader.h"
#include "fuzz_check.h"
#include "model/frame_store.h"
#include "model/numbers.h"

namespace kestrin {
namespace {

using FrameBuffer = std::array<std::uint8_t, kFrameBytesSize>;

// The framing rules read one byte at a time, with whole frames in memory.
struct ReferenceReading {
    FrameBuffer frame_bytes{};
    std::string dump;
    int frame_count = 0;
    std::vector<FrameBuffer> beacons;  // FrameBytes as each beacon left it

    void EndFrame(const std::vector<std::uint8_t>& raw) {
        std::vector<std::uint8_t> frame;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == kFesc && i + 1 < raw.size() &&
                (raw[i + 1] == kTfend || raw[i + 1] == kTfesc)) {
                frame.push_back(raw[i + 1] == kTfend ? kFend : kFesc);
                ++i;
            } else {
                frame.push_back(raw[i]);
            }
        }
        if (frame.empty()) return;
        std::copy_n(frame.begin(), std::min(frame.size(), kFrameBytesSize), frame_bytes.begin());
        if (frame[0] == kMessageCommand) {
            dump += "#" + NumberText(frame_count) + " | ";
            dump.append(reinterpret_cast<const char*>(frame_bytes.data()) + 1, 19);
            dump += "\r\n";
        } else if (frame.size() == static_cast<std::size_t>(kBeaconLength)) {
            ++frame_count;
            for (int i = 0; i < kBeaconLength; ++i)
                dump += HexByte(frame_bytes[static_cast<std::size_t>(i)]) + " ";
            dump += "\r\n";
            beacons.push_back(frame_bytes);
        }
    }

    explicit ReferenceReading(std::span<const std::uint8_t> bytes) {
        bool seen_fend = false;
        std::vector<std::uint8_t> raw;
        for (const std::uint8_t byte : bytes) {
            if (!seen_fend) {
                seen_fend = byte == kFend;
            } else if (byte == kFend) {
                EndFrame(raw);
                raw.clear();
            } else {
                raw.push_back(byte);
            }
        }
        if (seen_fend) EndFrame(raw);
    }
};

// The reader has dumped the beacon's hexadecimal line by the time it counts it.
class KissCheckingProgress final : public kestrin::fuzz::CheckingProgress {
  public:
    using CheckingProgress::CheckingProgress;

  protected:
    void CheckCounted() override {
        // 145 groups and CR LF.
        const std::string& dump = session().DumpText();
        FUZZ_CHECK(dump.size() >= 437);
        FUZZ_CHECK(dump.compare(dump.size() - 3, 3, " \r\n") == 0);
    }
};

// One reused session per feed: a FrameStore holds 15000 records, too many to build per input.
FrameStore& FreshSession(int which) {
    static std::array<FrameStore, 2> sessions;
    FrameStore& session = sessions[static_cast<std::size_t>(which)];
    session.ResetFrameStore();
    session.SetDumpText({});
    session.FrameBytes().fill(0);
    return session;
}

// Bit for bit: a float field may hold NaN, which equals nothing.
bool SameRecord(const FrameRecord& a, const FrameRecord& b) {
    return a.Timestamp == b.Timestamp && a.PositionTime == b.PositionTime &&
           std::memcmp(a.Values.data(), b.Values.data(), sizeof a.Values) == 0;
}

void CheckAgainstReference(const FrameStore& session, const ReferenceReading& reference) {
    FUZZ_CHECK(session.FrameCount() == reference.frame_count);
    FUZZ_CHECK(session.StoredFrameCount() <= session.FrameCount());
    FUZZ_CHECK(session.StoredFrameCount() == std::min(reference.frame_count, kMaxFrames));
    FUZZ_CHECK(session.DumpText() == reference.dump);
    FUZZ_CHECK(session.FrameBytes() == reference.frame_bytes);
    for (int n = 1; n <= session.StoredFrameCount(); ++n) {
        FrameRecord expected;
        DecodeBeacon(reference.beacons[static_cast<std::size_t>(n - 1)], &expected);
        FUZZ_CHECK(SameRecord(session.Record(n), expected));
    }
    FUZZ_CHECK(session.Record(session.StoredFrameCount() + 1) == FrameRecord{});
    FUZZ_CHECK(session.Record(kMaxFrames + 1) == FrameRecord{});
}

}  // namespace
}  // namespace kestrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::span<const std::uint8_t> bytes(data, size);
    const ReferenceReading reference(bytes);

    FrameStore& whole = FreshSession(0);
    KissCheckingProgress whole_progress(whole);
    {
        KissStreamDecoder decoder(whole, whole_progress);
        decoder.Feed(bytes);
        decoder.Finish();
    }
    FUZZ_CHECK(!whole_progress.pending());
    FUZZ_CHECK(whole_progress.counted() == whole.FrameCount());
    CheckAgainstReference(whole, reference);

    // Up to 7 cuts; each next cut lies 0..255 bytes further on (0 gives an empty chunk).
    FrameStore& chunked = FreshSession(1);
    KissCheckingProgress chunked_progress(chunked);
    {
        KissStreamDecoder decoder(chunked, chunked_progress);
        const std::size_t cuts = size > 0 ? data[0] % 8 : 0;
        std::size_t at = 0;
        for (std::size_t i = 1; i <= cuts && i < size; ++i) {
            const std::size_t next = std::min(size, at + data[i]);
            decoder.Feed(bytes.subspan(at, next - at));
            at = next;
        }
        decoder.Feed(bytes.subspan(at));
        decoder.Finish();
    }
    CheckAgainstReference(chunked, reference);
    return 0;
}
