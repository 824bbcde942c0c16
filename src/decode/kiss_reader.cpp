#include "decode/kiss_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "decode/hex_groups.h"
#include "model/numbers.h"

namespace kestrin {

namespace {

constexpr std::size_t kReadBlockSize = 1 << 16;
// Positions 2..20 of FrameBytes, as the message line shows them.
constexpr std::size_t kMessageTextFirst = 1;
constexpr std::size_t kMessageTextLength = 19;

// The first `byte` in [begin, end), or nullptr.
const std::uint8_t* FindByte(const std::uint8_t* begin, const std::uint8_t* end,
                             std::uint8_t byte) {
    return static_cast<const std::uint8_t*>(
        std::memchr(begin, byte, static_cast<std::size_t>(end - begin)));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

KissStreamDecoder::KissStreamDecoder(FrameStore& store, LoadProgress& progress)
    : store_(store), progress_(progress) {}

bool KissStreamDecoder::Feed(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    if (stopped_ || next == end) return !stopped_;
    if (!seen_fend_) {
        // Bytes before the first FEND belong to no frame.
        next = FindByte(next, end, kFend);
        if (next == nullptr) return true;
        seen_fend_ = true;
        ++next;
    }
    // Frames are cut at FENDs first; a run between two FENDs holds none.
    while (next < end && !stopped_) {
        const std::uint8_t* const fend = FindByte(next, end, kFend);
        UnescapeRun(next, fend != nullptr ? fend : end);
        if (fend == nullptr) break;
        EndFrame();
        next = fend + 1;
    }
    return !stopped_;
}

void KissStreamDecoder::UnescapeRun(const std::uint8_t* next, const std::uint8_t* end) {
    while (next < end) {
        if (escape_pending_) {
            escape_pending_ = false;
            if (*next == kTfend || *next == kTfesc) {
                Put(*next == kTfend ? kFend : kFesc);
                ++next;
                continue;
            }
            Put(kFesc);  // not an escape: the FESC stays and this byte is read as usual
        }
        const std::uint8_t* const fesc = FindByte(next, end, kFesc);
        const std::uint8_t* const plain_end = fesc != nullptr ? fesc : end;
        PutRun(next, static_cast<std::size_t>(plain_end - next));
        if (fesc == nullptr) return;
        escape_pending_ = true;
        next = fesc + 1;
    }
}

void KissStreamDecoder::PutRun(const std::uint8_t* bytes, std::size_t count) {
    if (length_ < kFrameBytesSize) {
        const auto room = static_cast<std::size_t>(kFrameBytesSize - length_);
        // Two calls rather than one of std::min(room, count): a size the compiler sees bounded
        // by 512 is copied inline with "rep movs", several times slower for a beacon's run.
        std::uint8_t* const place = store_.FrameBytes().data() + length_;
        if (count <= room) {
            std::memcpy(place, bytes, count);
        } else {
            std::memcpy(place, bytes, room);
        }
    }
    length_ += count;
}

void KissStreamDecoder::Finish() {
    if (seen_fend_ && !stopped_) EndFrame();
    seen_fend_ = false;
}

void KissStreamDecoder::EndFrame() {
    if (escape_pending_) Put(kFesc);
    escape_pending_ = false;
    if (length_ > 0) ClassifyFrame();
    length_ = 0;
}

void KissStreamDecoder::ClassifyFrame() {
    if (store_.FrameBytes()[0] == kMessageCommand) {
        AppendMessageLine();
    } else if (length_ == static_cast<std::uint64_t>(kBeaconLength)) {
        TakeBeacon();
    } else {
        progress_.OtherFrame(length_);
    }
}

void KissStreamDecoder::AppendMessageLine() {
    if (!store_.KeepsDumpText()) return;
    const std::string count = NumberText(store_.FrameCount());
    const auto* text = reinterpret_cast<const char*>(store_.FrameBytes().data());
    std::string line;
    line.reserve(1 + count.size() + 3 + kMessageTextLength);
    line += '#';
    line += count;
    line += " | ";
    line.append(text + kMessageTextFirst, kMessageTextLength);
    store_.AppendDumpLine(line);
}

void KissStreamDecoder::TakeBeacon() {
    const std::optional<int> record_number = store_.NewFrameRecord();

    const std::span<const std::uint8_t> beacon(store_.FrameBytes().data(), kBeaconLength);
    if (store_.KeepsDumpText()) {
        WriteHexGroups(beacon, store_.AppendDumpLineInPlace(3 * beacon.size()));
    }
    if (!progress_.BeaconCounted(store_.FrameCount())) {
        stopped_ = true;
        return;
    }

    // The window may have run in BeaconCounted, but only this decoder writes FrameBytes.
    FrameRecord* record =
        record_number ? &store_.MutableRecord(*record_number) : store_.RecordPastStore();
    DecodeBeacon(store_.FrameBytes(), record, dates_);
    if (!progress_.FrameDone({record_number, record, beacon})) stopped_ = true;
}

std::optional<FileError> DecodeKissFile(const std::string& path, FrameStore& store,
                                        LoadProgress& progress) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return FileError{path, std::strerror(errno)};

    // A beacon of 147 bytes in the file becomes 437 characters of dump text: reserve for
    // that at once. Only a regular file tells a size worth trusting.
    struct stat status {};
    if (store.KeepsDumpText() && fstat(fileno(file.get()), &status) == 0 &&
        S_ISREG(status.st_mode) && status.st_size > 0) {
        constexpr std::size_t kMostReserved = std::size_t{1} << 28;  // a huge file grows as it goes
        store.ReserveDumpText(
            std::min(static_cast<std::size_t>(status.st_size) * 3, kMostReserved));
    }
    KissStreamDecoder decoder(store, progress);
    std::vector<std::uint8_t> block(kReadBlockSize);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        // Taken before Feed: the notifications may run anything and change errno.
        const int read_errno = std::ferror(file.get()) ? errno : 0;
        if (!decoder.Feed(std::span<const std::uint8_t>(block.data(), got))) return std::nullopt;
        if (read_errno != 0) return FileError{path, std::strerror(read_errno)};
        if (got < block.size()) break;
    }
    decoder.Finish();
    return std::nullopt;
}

}  // namespace kestrin
