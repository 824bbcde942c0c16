/*
 * Checks the KISS capture decoder by feeding byte strings through KissStreamDecoder into a
 * FrameStore and comparing what the store holds afterwards. Helpers build captures from raw and
 * escaped beacons. Snapshot gathers the frame count, dump text, stored records, FrameBytes and
 * progress notifications into one Outcome that can be compared as a whole. A table of framing
 * cases covers FEND placement, un-escaping, and the length and first-byte rules that decide
 * between a beacon, a message line and nothing. Later tests cover FrameBytes carrying over between
 * frames, the store limit, the order of notifications, loading files, open and read errors, and
 * whether any chunking of the input gives the same Outcome as feeding it whole.
 */
#include "decode/kiss_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "model/file_io.h"

namespace kestrin {
namespace {

using capture::BeaconBytes;
using capture::BeaconFields;
using capture::Bytes;
using capture::ByteSpan;
using capture::KissEscape;
using capture::KissFrame;
using capture::KissMessageFrame;
using capture::MakeBeacon;
using capture::MakeBeaconSeries;

const std::string kF(1, '\xC0');  // FEND as it stands in a capture

// Views the bytes as a std::string of exactly the same length. The explicit size keeps embedded
// zero bytes, such as byte 0 of a PlainBeacon, which a C-string conversion would stop at.
std::string Raw(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Copies `count` bytes starting at index `from`; callers keep from + count within the container.
// For example, Slice(b1, 50, 95) takes bytes 50 through 144 of a 145-byte beacon.
template <typename Container>
Bytes Slice(const Container& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Takes the bytes by value, appends the listed bytes and returns the result, so an expected frame
// can be written as a slice plus a few tail bytes.
Bytes Join(Bytes a, std::initializer_list<std::uint8_t> tail) {
    a.insert(a.end(), tail);
    return a;
}

// The dump line of a beacon: two upper-case hexadecimal digits and a blank per byte.
std::string HexLine(std::span<const std::uint8_t> bytes) {
    // For the bytes 0x0A 0xC0 the line is "0A C0 " followed by CR LF. Every byte, the last one
    // included, leaves a trailing blank, so a 145-byte beacon gives a line of 437 characters.
    std::string line;
    for (const std::uint8_t byte : bytes) {
        // Four chars hold the two digits, the blank and the terminating NUL that snprintf writes.
        char group[4];
        std::snprintf(group, sizeof group, "%02X ", byte);
        line += group;
    }
    return line + "\r\n";
}

// A beacon whose bytes all lie below 0x80, so it holds no KISS special byte.
BeaconBytes PlainBeacon(std::uint8_t tag) {
    BeaconBytes beacon{};
    // Byte 0 stays 0, which is not 9, so the frame is classed as a beacon. Byte i is (3i + tag)
    // masked to seven bits: with tag 1, byte 1 is 4, byte 42 is 127 and byte 43 wraps to 2. The
    // mask keeps every byte clear of 0xC0, 0xDB, 0xDC and 0xDD, so Raw(beacon) needs no escaping.
    for (std::size_t i = 1; i < beacon.size(); ++i) {
        beacon[i] = static_cast<std::uint8_t>((i * 3 + tag) & 0x7F);
    }
    return beacon;
}

// Writes every notification as text: "counted N", "done N" or "done none".
class RecordingProgress : public LoadProgress {
  public:
    // Always returns true. The text it adds is what Outcome compares, so the order of calls
    // matters as much as their count.
    bool BeaconCounted(int frame_count) override {
        events.push_back("counted " + std::to_string(frame_count));
        return true;
    }
    // A beacon past the store limit arrives with no record number and is written as "done none".
    bool FrameDone(const DecodedBeacon& beacon) override {
        const std::optional<int> record_number = beacon.record_number;
        events.push_back("done " + (record_number ? std::to_string(*record_number) : "none"));
        return true;
    }
    std::vector<std::string> events;
};

// Everything a capture leaves behind in a session, and what was reported on the way.
struct Outcome {
    int frame_count = 0;
    std::string dump;
    std::vector<FrameRecord> records;
    std::array<std::uint8_t, kFrameBytesSize> frame_bytes{};
    std::vector<std::string> events;

    // Defaulted equality compares every member, events included, so two runs match only when they
    // also reported the same notifications in the same order.
    bool operator==(const Outcome&) const = default;
};

// Reads records 1 through StoredFrameCount, which stays below FrameCount once beacons pass the
// store limit, so Record is asked only for numbers that were stored. The events are copied as they
// stand at the time of the call.
Outcome Snapshot(FrameStore& session, const RecordingProgress& progress) {
    Outcome outcome;
    outcome.frame_count = session.FrameCount();
    outcome.dump = session.DumpText();
    for (int n = 1; n <= session.StoredFrameCount(); ++n) {
        outcome.records.push_back(session.Record(n));
    }
    outcome.frame_bytes = session.FrameBytes();
    outcome.events = progress.events;
    return outcome;
}

// Feeds the capture in chunks of the given sizes (the rest as one last chunk).
Outcome DecodeInChunks(std::string_view capture, const std::vector<std::size_t>& sizes) {
    FrameStore session;
    RecordingProgress progress;
    KissStreamDecoder decoder(session, progress);
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        // Taking the minimum against what is left means a size running past the end feeds an empty
        // chunk instead of reading out of range. For a 10-byte capture with sizes {4, 20}, the
        // feeds are 4 bytes, then 6 bytes, then an empty rest.
        const std::size_t take = std::min(size, capture.size() - at);
        decoder.Feed(ByteSpan(capture.substr(at, take)));
        at += take;
    }
    // Feeds whatever the sizes left over, possibly nothing. Finish follows the last Feed every
    // time; the framing cases whose capture ends without a FEND count that last frame through this
    // path.
    decoder.Feed(ByteSpan(capture.substr(at)));
    decoder.Finish();
    return Snapshot(session, progress);
}

Outcome DecodeWhole(std::string_view capture) {
    // An empty size list feeds the whole capture as the single rest chunk.
    return DecodeInChunks(capture, {});
}

std::string TempPath(const std::string& name) {
    // Puts the name between a fixed prefix and .kss inside gtest's temporary directory. The tests
    // that write these files remove them at their end.
    return testing::TempDir() + "kiss_reader_test_" + name + ".kss";
}

// ---------------------------------------------------------------------------------------
// Framing, un-escaping and classifying: the dump a capture gives and the beacons it counts.

struct FramingCase {
    std::string name;
    std::string capture;
    std::string dump;
    int frame_count;
};

// Every beacon here comes from PlainBeacon, so any escape or FEND byte inside a capture is one
// that the case put there on purpose.
std::vector<FramingCase> FramingCases() {
    const BeaconBytes b1 = PlainBeacon(1);
    const BeaconBytes b2 = PlainBeacon(2);
    BeaconBytes with_fend = b1;
    // The expected result of un-escaping FESC TFEND at index 49 in the escaped-beacon case.
    with_fend[49] = 0xC0;
    BeaconBytes with_transposed = b1;
    with_transposed[20] = 0xDC;  // TFEND and TFESC without FESC are plain data
    with_transposed[21] = 0xDD;
    // Message frames start with byte 9. The rest is 'm', so the dump line shows 19 of them
    // whatever the frame's length.
    Bytes message(145, 'm');
    message[0] = 9;
    // 657 bytes of 0x01: longer than the 512 named by the case, and not the beacon length of 145.
    const Bytes long_beacon_like(145 + 512, 0x01);
    const Bytes wrap_16(145 + 65536, 0x01);  // would be 145 in a 16-bit length
    Bytes long_message(600, 'A');
    long_message[0] = 9;

    // In the escaped case, 49 plain bytes, FESC TFEND and 95 plain bytes un-escape to exactly 145
    // bytes with 0xC0 at index 49. The case of 143 bytes plus FESC TFEND un-escapes to 144 and is
    // dropped, so length is judged after un-escaping. Message lines carry the number of beacons
    // counted so far, so the line after b1 reads #1.
    return {
        {"frames with their own FENDs back to back", kF + Raw(b1) + kF + kF + Raw(b2) + kF,
         HexLine(b1) + HexLine(b2), 2},
        {"frames sharing one FEND", kF + Raw(b1) + kF + Raw(b2) + kF, HexLine(b1) + HexLine(b2), 2},
        {"bytes before the first FEND are skipped", Raw(b2) + kF + Raw(b1) + kF, HexLine(b1), 1},
        {"no FEND at all", Raw(b1), "", 0},
        {"empty capture", "", "", 0},
        {"only FENDs", kF + kF + kF, "", 0},
        {"the bytes after the last FEND form a last frame", kF + Raw(b1) + kF + Raw(b2),
         HexLine(b1) + HexLine(b2), 2},
        {"146 escaped bytes holding FESC TFEND are a beacon",
         kF + Raw(Slice(b1, 0, 49)) + "\xDB\xDC" + Raw(Slice(b1, 50, 95)) + kF, HexLine(with_fend),
         1},
        {"FESC TFESC TFEND gives FESC and the data byte TFEND",
         kF + Raw(Slice(b1, 0, 143)) + "\xDB\xDD\xDC" + kF,
         HexLine(Join(Slice(b1, 0, 143), {0xDB, 0xDC})), 1},
        {"FESC before another byte stays with it", kF + Raw(Slice(b1, 0, 143)) + "\xDB\x41" + kF,
         HexLine(Join(Slice(b1, 0, 143), {0xDB, 0x41})), 1},
        {"FESC FESC TFEND gives FESC FEND", kF + Raw(Slice(b1, 0, 143)) + "\xDB\xDB\xDC" + kF,
         HexLine(Join(Slice(b1, 0, 143), {0xDB, 0xC0})), 1},
        {"FESC as the frame's last byte stays", kF + Raw(Slice(b1, 0, 144)) + "\xDB" + kF,
         HexLine(Join(Slice(b1, 0, 144), {0xDB})), 1},
        {"FESC as the capture's last byte stays", kF + Raw(Slice(b1, 0, 144)) + "\xDB",
         HexLine(Join(Slice(b1, 0, 144), {0xDB})), 1},
        {"TFEND and TFESC without FESC are data", kF + Raw(with_transposed) + kF,
         HexLine(with_transposed), 1},
        {"145 raw bytes that un-escape to 144 are no beacon",
         kF + Raw(Slice(b1, 0, 143)) + "\xDB\xDC" + kF, "", 0},
        {"144 and 146 bytes are no beacon",
         kF + Raw(Slice(b1, 0, 144)) + kF + Raw(b1) + "\x01" + kF, "", 0},
        {"more than 512 bytes are no beacon", kF + Raw(long_beacon_like) + kF, "", 0},
        {"a length past 65535 is counted whole", kF + Raw(wrap_16) + kF, "", 0},
        {"145 bytes beginning with 9 are a message frame", kF + Raw(message) + kF,
         "#0 | " + std::string(19, 'm') + "\r\n", 0},
        {"a message frame longer than 512 bytes shows bytes 2..20", kF + Raw(long_message) + kF,
         "#0 | " + std::string(19, 'A') + "\r\n", 0},
        {"message frames show the beacons counted so far",
         KissMessageFrame("Hello KESTRIN world! (cut)") + KissFrame(b1) +
             KissMessageFrame("Second status line.."),
         "#0 | Hello KESTRIN world\r\n" + HexLine(b1) + "#1 | Second status line.\r\n", 1},
    };
}

// The decoder sends one "counted" and one "done" per beacon, hence twice the frame count; message
// frames and dropped frames add no event.
TEST(KissFraming, DumpAndCountFollowTheFrames) {
    for (const FramingCase& c : FramingCases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = DecodeWhole(c.capture);
        EXPECT_EQ(outcome.dump, c.dump);
        EXPECT_EQ(outcome.frame_count, c.frame_count);
        // Each beacon is reported once, whatever ends its frame.
        EXPECT_EQ(outcome.events.size(), 2 * static_cast<std::size_t>(c.frame_count));
    }
}

// ---------------------------------------------------------------------------------------
// FrameBytes is never cleared: a frame overwrites only as many bytes as it has.

TEST(KissFrameBytes, ShortMessageShowsBytesOfAnEarlierFrame) {
    // After a 145-byte beacon, a message frame carrying "Hi" overwrites only its own first bytes.
    // The 19 bytes of its line are therefore "Hi" followed by the beacon's bytes 3 through 19.
    const BeaconBytes b1 = PlainBeacon(1);
    const Outcome outcome = DecodeWhole(KissFrame(b1) + KissMessageFrame("Hi"));
    EXPECT_EQ(outcome.dump, HexLine(b1) + "#1 | Hi" + Raw(Slice(b1, 3, 17)) + "\r\n");
}

TEST(KissFrameBytes, FreshSessionShowsZeroBytesRaw) {
    // Positions never written hold 0, and the line keeps them as they are.
    const Outcome outcome = DecodeWhole(KissMessageFrame("A"));
    // The 18 NULs stand for indices 2 through 19, which no frame has written in this session.
    EXPECT_EQ(outcome.dump, "#0 | A" + std::string(18, '\0') + "\r\n");
}

TEST(KissFrameBytes, LongFramePlacesItsFirst512Bytes) {
    // The bytes cycle through 1..100, so none is 0 and none needs escaping, and every placed byte
    // stands out against the zero-filled expected array. The 600-byte frame fills all
    // kFrameBytesSize positions, then the 3-byte frame overwrites positions 0..2 only.
    Bytes long_frame(600);
    for (std::size_t i = 0; i < long_frame.size(); ++i) {
        long_frame[i] = static_cast<std::uint8_t>(1 + i % 100);
    }
    const Bytes short_frame{7, 8, 9};
    const Outcome outcome = DecodeWhole(KissFrame(long_frame) + KissFrame(short_frame));
    std::array<std::uint8_t, kFrameBytesSize> expected{};
    std::copy_n(long_frame.begin(), kFrameBytesSize, expected.begin());
    std::copy(short_frame.begin(), short_frame.end(), expected.begin());
    EXPECT_EQ(outcome.frame_bytes, expected);
}

TEST(KissFrameBytes, SecondLoadSeesThePreviousLoadsBytes) {
    const BeaconBytes b1 = PlainBeacon(1);
    FrameStore session;
    NoLoadProgress progress;
    const std::string first = KissFrame(b1);
    const std::string second = KissMessageFrame("X");
    KissStreamDecoder(session, progress).Feed(ByteSpan(first));
    session.ResetFrameStore();  // as a new load does
    KissStreamDecoder(session, progress).Feed(ByteSpan(second));
    // ResetFrameStore sets the beacon count back, so the message reads #0. The dump keeps b1's
    // line, and FrameBytes still holds b1, whose bytes 2..19 follow the "X".
    EXPECT_EQ(session.DumpText(), HexLine(b1) + "#0 | X" + Raw(Slice(b1, 2, 18)) + "\r\n");
}

// ---------------------------------------------------------------------------------------
// The store's limit, the notifications and loads over several files.

TEST(KissStore, BeaconPastTheLimitIsCountedAndDumpedButNotStored) {
    const std::vector<BeaconFields> series = MakeBeaconSeries(kMaxFrames + 1, 7);
    std::string capture;
    for (const BeaconFields& fields : series) capture += KissFrame(MakeBeacon(fields));

    FrameStore session;
    RecordingProgress progress;
    KissStreamDecoder decoder(session, progress);
    decoder.Feed(ByteSpan(capture));
    decoder.Finish();

    // All kMaxFrames + 1 beacons are counted, but records exist only for the first kMaxFrames.
    EXPECT_EQ(session.FrameCount(), kMaxFrames + 1);
    EXPECT_EQ(session.Record(1), capture::ExpectedRecord(series[0]));
    EXPECT_EQ(session.Record(kMaxFrames), capture::ExpectedRecord(series[kMaxFrames - 1]));
    ASSERT_EQ(progress.events.size(), 2U * (kMaxFrames + 1));
    // Events come in counted/done pairs, so the done event of beacon n sits at index 2n - 1. The
    // last stored beacon's event reads "done 15000", and the one past the limit is counted but has
    // no record number.
    EXPECT_EQ(progress.events[2 * (kMaxFrames - 1) + 1], "done 15000");
    EXPECT_EQ(progress.events[2 * kMaxFrames], "counted 15001");
    EXPECT_EQ(progress.events[2 * kMaxFrames + 1], "done none");
    const std::string last_line = HexLine(MakeBeacon(series[kMaxFrames]));
    const std::string& dump = session.DumpText();
    ASSERT_GE(dump.size(), last_line.size());
    EXPECT_EQ(dump.substr(dump.size() - last_line.size()), last_line);
    // Every beacon line has the same length, so the dump holds exactly one line per counted
    // beacon, the unstored one included.
    EXPECT_EQ(dump.size(), (kMaxFrames + 1) * last_line.size());
}

// Checks at each notification what the session already holds.
class InspectingProgress : public RecordingProgress {
  public:
    // Keeps a reference, so the session must outlive this object, as it does within each test.
    explicit InspectingProgress(FrameStore& session) : session_(session) {}
    bool BeaconCounted(int frame_count) override {
        RecordingProgress::BeaconCounted(frame_count);
        dump_at_count.push_back(session_.DumpText());
        // Comparing with an empty FrameRecord shows whether the decoded values were already stored
        // when the count was announced.
        record_empty_at_count.push_back(session_.Record(frame_count) == FrameRecord{});
        return true;
    }
    bool FrameDone(const DecodedBeacon& beacon) override {
        const std::optional<int> record_number = beacon.record_number;
        RecordingProgress::FrameDone(beacon);
        if (record_number) record_at_done.push_back(session_.Record(*record_number));
        return true;
    }
    std::vector<std::string> dump_at_count;
    std::vector<bool> record_empty_at_count;
    std::vector<FrameRecord> record_at_done;

  private:
    FrameStore& session_;
};

TEST(KissNotifications, EachBeaconIsCountedDumpedThenDecodedThenDone) {
    const std::vector<BeaconFields> series = MakeBeaconSeries(2, 3);
    const BeaconBytes b1 = MakeBeacon(series[0]);
    const BeaconBytes b2 = MakeBeacon(series[1]);
    const std::string capture = KissMessageFrame("first status text..") + KissFrame(b1) +
                                KissMessageFrame("second status text.") + KissFrame(b2);
    FrameStore session;
    InspectingProgress progress(session);
    KissStreamDecoder decoder(session, progress);
    decoder.Feed(ByteSpan(capture));
    decoder.Finish();

    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"counted 1", "done 1", "counted 2", "done 2"}));
    // The hexadecimal line is in the dump when the beacon is counted, the record not yet.
    ASSERT_EQ(progress.dump_at_count.size(), 2U);
    // At the first count the dump already holds the message line and b1's hex line. The message is
    // numbered #0 because no beacon was counted before it.
    EXPECT_EQ(progress.dump_at_count[0], "#0 | first status text..\r\n" + HexLine(b1));
    EXPECT_EQ(progress.dump_at_count[1], "#0 | first status text..\r\n" + HexLine(b1) +
                                             "#1 | second status text.\r\n" + HexLine(b2));
    // Both records are still empty when counted and full when done, so each record is filled
    // between its two notifications.
    EXPECT_EQ(progress.record_empty_at_count, (std::vector<bool>{true, true}));
    EXPECT_EQ(progress.record_at_done,
              (std::vector<FrameRecord>{capture::ExpectedRecord(series[0]),
                                        capture::ExpectedRecord(series[1])}));
}

TEST(KissFile, SecondFileContinuesFrameCount) {
    const std::vector<BeaconFields> series = MakeBeaconSeries(3, 9);
    const std::string first_path = TempPath("first");
    const std::string second_path = TempPath("second");
    ASSERT_FALSE(WriteWholeFile(
        first_path, KissFrame(MakeBeacon(series[0])) + KissFrame(MakeBeacon(series[1]))));
    ASSERT_FALSE(WriteWholeFile(
        second_path, KissMessageFrame("between the two files") + KissFrame(MakeBeacon(series[2]))));
    FrameStore session;
    RecordingProgress progress;
    EXPECT_FALSE(DecodeKissFile(first_path, session, progress));
    EXPECT_FALSE(DecodeKissFile(second_path, session, progress));

    // There is no reset between the two loads, so the second file's beacon becomes frame 3 and its
    // message line reads #2. The message text is cut to 19 bytes in the dump.
    EXPECT_EQ(session.FrameCount(), 3);
    EXPECT_EQ(session.Record(3), capture::ExpectedRecord(series[2]));
    EXPECT_NE(session.DumpText().find("#2 | between the two fil\r\n"), std::string::npos);
    EXPECT_EQ(progress.events, (std::vector<std::string>{"counted 1", "done 1", "counted 2",
                                                         "done 2", "counted 3", "done 3"}));
    std::remove(first_path.c_str());
    std::remove(second_path.c_str());
}

TEST(KissFile, FileThatCannotBeOpenedNamesItAndChangesNothing) {
    FrameStore session;
    RecordingProgress progress;
    // An earlier decode puts a beacon in the session, so "changes nothing" is checked against a
    // state that is not empty.
    KissStreamDecoder earlier(session, progress);
    const std::string earlier_capture = KissFrame(PlainBeacon(4));
    earlier.Feed(ByteSpan(earlier_capture));
    const Outcome before = Snapshot(session, progress);

    // The folder does not exist, so opening fails with ENOENT before any byte reaches the session.
    const std::string path = testing::TempDir() + "no_such_folder/capture.kss";
    const std::optional<FileError> error = DecodeKissFile(path, session, progress);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, path);
    EXPECT_EQ(error->reason, std::strerror(ENOENT));
    // Snapshot includes the progress events, so no notification may have been sent either.
    EXPECT_EQ(Snapshot(session, progress), before);
}

TEST(KissFile, ReadErrorIsReported) {
    // A folder opens for reading on this platform but every read of it fails.
    FrameStore session;
    RecordingProgress progress;
    const std::string path = testing::TempDir();
    const std::optional<FileError> error = DecodeKissFile(path, session, progress);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path, path);
    // The reason text comes from the platform, so only its presence is checked.
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(session.FrameCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Chunks of any size give what the whole capture gives.

std::string SmallMixedCapture() {
    // Mixes bytes before the first FEND, a message frame, escaped and plain beacons, an empty
    // frame between two FENDs, a short message, a 144-byte slice completed by a lone FESC, a
    // three-byte frame of FESCs and a last frame with no closing FEND. Four of these are beacons.
    const std::vector<BeaconFields> series = MakeBeaconSeries(4, 5);
    const BeaconBytes escaped = MakeBeacon(series[3]);  // its head holds FEND and FESC
    const BeaconBytes plain = MakeBeacon(series[0]);
    return "junk" + KissMessageFrame("hello from orbit, 73") + KissFrame(escaped) +
           KissEscape(plain) + kF + kF + "\x09short" + kF +
           KissEscape(Slice(MakeBeacon(series[1]), 0, 144)) + "\xDB" + kF + "\xDB\x41\xDB" + kF +
           KissEscape(escaped);
}

TEST(KissChunks, EverySplitPointOfASmallCaptureGivesTheSameOutcome) {
    const std::string capture = SmallMixedCapture();
    const Outcome whole = DecodeWhole(capture);
    ASSERT_EQ(whole.frame_count, 4);  // the capture holds what this test means it to hold

    // The split runs to capture.size() inclusive, so both an empty first chunk and an empty rest
    // are tried. A split inside an escape pair or right at a FEND must still give the
    // whole-capture outcome.
    for (std::size_t split = 0; split <= capture.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        ASSERT_EQ(DecodeInChunks(capture, {split}), whole);
    }
    // Feeding one byte at a time puts a chunk boundary between every pair of bytes in a single
    // run.
    EXPECT_EQ(DecodeInChunks(capture, std::vector<std::size_t>(capture.size(), 1)), whole);
}

TEST(KissChunks, RandomChunkSizesOverALargerCaptureGiveTheSameOutcome) {
    const std::string capture = capture::MakeCapture(400, 11);
    const Outcome whole = DecodeWhole(capture);
    ASSERT_EQ(whole.frame_count, 400);

    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        capture::Rng rng(seed);
        std::vector<std::size_t> sizes;
        // Sizes are drawn until together they cover the capture. The last one may run past the
        // end, which DecodeInChunks clamps.
        for (std::size_t total = 0; total < capture.size();) {
            sizes.push_back(static_cast<std::size_t>(rng.Between(0, 700)));
            total += sizes.back();
        }
        ASSERT_EQ(DecodeInChunks(capture, sizes), whole);
    }
}

TEST(KissChunks, BlockReadingOfAFileEqualsFeedingItWhole) {
    // Several read blocks' worth of beacons, message frames and escapes.
    const std::string capture = capture::MakeCapture(3000, 13);
    const std::string path = TempPath("blocks");
    ASSERT_FALSE(WriteWholeFile(path, capture));
    FrameStore session;
    RecordingProgress progress;
    EXPECT_FALSE(DecodeKissFile(path, session, progress));
    const Outcome whole = DecodeWhole(capture);
    EXPECT_EQ(whole.frame_count, 3000);
    // Reading the file must give the same Outcome, notifications included, as feeding the whole
    // string at once.
    EXPECT_EQ(Snapshot(session, progress), whole);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kestrin
