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
#include "model/text.h"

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

KissStreamDecoder::KissStreamDecoder(Session& session, LoadProgress& progress)
    : session_(session), progress_(progress) {}

void KissStreamDecoder::Feed(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    if (next == end) return;
    if (!seen_fend_) {
        // Bytes before the first FEND belong to no frame.
        next = FindByte(next, end, kFend);
        if (next == nullptr) return;
        seen_fend_ = true;
        ++next;
    }
    // Frames are cut at FENDs first; a run between two FENDs holds none.
    while (next < end) {
        const std::uint8_t* const fend = FindByte(next, end, kFend);
        UnescapeRun(next, fend != nullptr ? fend : end);
        if (fend == nullptr) return;
        EndFrame();
        next = fend + 1;
    }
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
        std::uint8_t* const place = session_.FrameBytes().data() + length_;
        if (count <= room) {
            std::memcpy(place, bytes, count);
        } else {
            std::memcpy(place, bytes, room);
        }
    }
    length_ += count;
}

void KissStreamDecoder::Finish() {
    if (seen_fend_) EndFrame();
    seen_fend_ = false;
}

void KissStreamDecoder::EndFrame() {
    if (escape_pending_) Put(kFesc);
    escape_pending_ = false;
    if (length_ > 0) ClassifyFrame();
    length_ = 0;
}

void KissStreamDecoder::ClassifyFrame() {
    if (session_.FrameBytes()[0] == kMessageCommand) {
        AppendMessageLine();
    } else if (length_ == static_cast<std::uint64_t>(kBeaconLength)) {
        TakeBeacon();
    }
}

void KissStreamDecoder::AppendMessageLine() {
    const std::string count = NumberText(session_.FrameCount());
    const auto* text = reinterpret_cast<const char*>(session_.FrameBytes().data());
    std::string line;
    line.reserve(1 + count.size() + 3 + kMessageTextLength);
    line += '#';
    line += count;
    line += " | ";
    line.append(text + kMessageTextFirst, kMessageTextLength);
    session_.AppendDumpLine(line);
}

void KissStreamDecoder::TakeBeacon() {
    const std::optional<int> record_number = session_.NewFrameRecord();

    const std::span<const std::uint8_t> beacon(session_.FrameBytes().data(), kBeaconLength);
    WriteHexGroups(beacon, session_.AppendDumpLineInPlace(3 * beacon.size()));
    progress_.BeaconCounted(session_.FrameCount());

    // The window may have run in BeaconCounted, but only this decoder writes FrameBytes.
    FrameRecord* record = record_number ? &session_.MutableRecord(*record_number) : nullptr;
    DecodeBeacon(session_.FrameBytes(), record, dates_);
    progress_.FrameDone(record_number);
}

std::optional<FileError> DecodeKissFile(const std::string& path, Session& session,
                                        LoadProgress& progress) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return FileError{path, std::strerror(errno)};

    // A beacon of 147 bytes in the file becomes 437 characters of dump text: reserve for
    // that at once. Only a regular file tells a size worth trusting.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        constexpr std::size_t kMostReserved = std::size_t{1} << 28;  // a huge file grows as it goes
        session.ReserveDumpText(
            std::min(static_cast<std::size_t>(status.st_size) * 3, kMostReserved));
    }
    KissStreamDecoder decoder(session, progress);
    std::vector<std::uint8_t> block(kReadBlockSize);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        // Taken before Feed: the notifications may run anything and change errno.
        const int read_errno = std::ferror(file.get()) ? errno : 0;
        decoder.Feed(std::span<const std::uint8_t>(block.data(), got));
        if (read_errno != 0) return FileError{path, std::strerror(read_errno)};
        if (got < block.size()) break;
    }
    decoder.Finish();
    return std::nullopt;
}

}  // namespace kestrin
