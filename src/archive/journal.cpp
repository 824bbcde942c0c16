/*
 * Keeps every live beacon on disk before the rest of the program handles it, and gives back what
 * earlier runs left. KissBeaconSplitter un-escapes a KISS byte stream and hands each frame of the
 * beacon length to a callback. Journal::Append turns an entry into a CRC-checked record and writes
 * it to the current file with one write call, all under the mutex. A background thread started in
 * the constructor gathers fdatasync calls, and Cut deletes or empties files whose beacons are all
 * archived. StoppedJournals::Take later locks the files no live run holds and reads their entries
 * back in run and file order.
 */
#include "archive/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

namespace kestrin {

namespace {

// KISS framing bytes: FEND delimits frames, and FESC starts a two-byte escape whose second byte,
// TFEND or TFESC, stands for FEND or FESC.
constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;
constexpr std::uint8_t kTfend = 0xDC;
constexpr std::uint8_t kTfesc = 0xDD;
constexpr std::uint8_t kMessageCommand = 9;

// Every entry starts with a 4-byte body length and a 4-byte CRC of the body, both little-endian.
constexpr std::size_t kHeaderBytes = 8;
// No entry is near this long; a longer length is damage.
constexpr std::uint32_t kLongestEntry = 64 * 1024;

// Table for the byte-at-a-time form of the reflected CRC-32: each entry is what its index leaves
// after eight shift-and-xor steps.
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The table is built once, on the first call. Starting from all ones and inverting at the end
// makes an empty span give 0, and leading zero bytes still change the result.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

// Appends the low `bytes` bytes of value, lowest first; higher bytes are dropped, so PutLe(out,
// 0x1234, 1) adds only 0x34.
void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Inverse of PutLe; the caller must make sure at + bytes lies within in.
std::uint64_t GetLe(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[at + i]} << (8 * i);
    return value;
}

// Reads one entry's body; none when it is damaged.
std::optional<JournalEntry> ReadBody(std::span<const std::uint8_t> body) {
    JournalEntry entry;
    std::size_t at = 0;
    const auto has = [&](std::size_t count) { return at + count <= body.size(); };
    // Ten bytes: the 8-byte arrival time and the 2-byte source length.
    if (!has(10)) return std::nullopt;
    entry.received_ms = static_cast<std::int64_t>(GetLe(body, at, 8));
    const auto source_length = static_cast<std::size_t>(GetLe(body, at + 8, 2));
    at += 10;
    // The + 1 covers the server count byte, read right after the source.
    if (!has(source_length + 1)) return std::nullopt;
    entry.source.assign(reinterpret_cast<const char*>(body.data() + at), source_length);
    at += source_length;
    const std::size_t servers = body[at++];
    for (std::size_t n = 0; n < servers; ++n) {
        if (!has(1)) return std::nullopt;
        const std::size_t length = body[at++];
        if (!has(length)) return std::nullopt;
        entry.forward_to.emplace_back(reinterpret_cast<const char*>(body.data() + at), length);
        at += length;
    }
    if (!has(2)) return std::nullopt;
    const auto frame_length = static_cast<std::size_t>(GetLe(body, at, 2));
    at += 2;
    // The frame length must use up exactly the rest of the body, so a body with spare or missing
    // bytes is rejected.
    if (at + frame_length != body.size()) return std::nullopt;
    entry.frame.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return entry;
}

// The entries of a file up to the first damaged one.
void ReadEntries(int fd, std::vector<JournalEntry>& entries) {
    // The whole file is read into memory first. A read error ends the loop like end of file, so
    // only the bytes got so far are parsed.
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> block{};
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    }
    const std::span<const std::uint8_t> all(bytes);
    std::size_t at = 0;
    // Stops at the first entry whose length is too large, runs past the end, fails its CRC or does
    // not parse. A torn last entry left by a kill ends the list this way, and anything after a
    // damaged entry is dropped too.
    while (at + kHeaderBytes <= all.size()) {
        const auto length = static_cast<std::uint32_t>(GetLe(all, at, 4));
        const auto crc = static_cast<std::uint32_t>(GetLe(all, at + 4, 4));
        if (length > kLongestEntry || at + kHeaderBytes + length > all.size()) return;
        const std::span<const std::uint8_t> body = all.subspan(at + kHeaderBytes, length);
        if (Crc32(body) != crc) return;
        std::optional<JournalEntry> entry = ReadBody(body);
        if (!entry) return;
        entries.push_back(std::move(*entry));
        at += kHeaderBytes + length;
    }
}

// Process id and wall-clock milliseconds, such as "812-5000"; Take orders runs by the part after
// the dash.
std::string RunName() {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return std::to_string(::getpid()) + "-" + std::to_string(now_ms);
}

std::string ErrnoText(int number) {
    return std::strerror(number);
}

}  // namespace

// Bytes past frame_.size() are counted but not stored, so an over-long frame only pushes length_
// above frame_length_ and is then not taken.
void KissBeaconSplitter::Put(std::uint8_t byte) {
    if (length_ < frame_.size()) frame_[length_] = byte;
    ++length_;
}

void KissBeaconSplitter::Feed(std::span<const std::uint8_t> bytes,
                              const std::function<void(std::span<const std::uint8_t>)>& take) {
    // Sized once to frame_length_ + 1 slots; Put drops whatever lies beyond.
    if (frame_.size() != frame_length_ + 1) frame_.resize(frame_length_ + 1);
    for (const std::uint8_t byte : bytes) {
        if (!seen_fend_) {
            seen_fend_ = byte == kFend;  // bytes before the first FEND belong to no frame
            continue;
        }
        // A FEND ends the current frame and starts the next, and a FESC just before it is kept as
        // a literal byte. Only a frame of exactly frame_length_ un-escaped bytes whose first byte
        // is not kMessageCommand reaches take; shorter ones, such as the empty frames between
        // back-to-back FENDs, are skipped.
        if (byte == kFend) {
            if (escape_pending_) Put(kFesc);
            escape_pending_ = false;
            if (length_ == frame_length_ && frame_[0] != kMessageCommand) {
                take(std::span<const std::uint8_t>(frame_.data(), frame_length_));
            }
            length_ = 0;
            continue;
        }
        // The byte after a FESC: TFEND and TFESC decode to FEND and FESC.
        if (escape_pending_) {
            escape_pending_ = false;
            if (byte == kTfend || byte == kTfesc) {
                Put(byte == kTfend ? kFend : kFesc);
                continue;
            }
            Put(kFesc);  // not an escape: the FESC stays and this byte is read as usual
        }
        if (byte == kFesc) {
            escape_pending_ = true;
        } else {
            Put(byte);
        }
    }
}

// One journal file. shared_ptr copies let SyncLoop keep the fd open for fdatasync while Append or
// Cut drop the file from current_ or closed_ at the same time.
struct Journal::File {
    std::string path;
    int fd = -1;
    off_t size = 0;
    std::uint64_t last = 0;  // the number of its last beacon
    bool dirty = false;      // written since its last fdatasync

    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

// The prefix fixes this run's file names, and a null write function falls back to ::write.
Journal::Journal(std::string archive_path, WriteFunction write, int sync_delay_ms)
    : prefix_(std::move(archive_path) + ".journal." + RunName() + "."),
      write_(write ? std::move(write) : WriteFunction(&::write)),
      sync_delay_ms_(sync_delay_ms) {
    syncer_ = std::thread([this] { SyncLoop(); });
}

// stopping_ is set under the mutex, so SyncLoop cannot miss it between its check and its wait. The
// join lets its last fdatasync finish before any file is closed.
Journal::~Journal() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    sync_wake_.notify_all();
    syncer_.join();
    // What is still in the files waits there for the next run; files with nothing go.
    const auto drop_empty = [](const std::shared_ptr<File>& file) {
        if (file && file->size == 0) ::unlink(file->path.c_str());
    };
    drop_empty(current_);
    for (const auto& file : closed_) drop_empty(file);
}

bool Journal::OpenFile() {
    auto file = std::make_shared<File>();
    // Never another run's file, should two start in the same millisecond.
    do {
        // next_file_ keeps rising across calls, so a number is never reused within the run either;
        // O_EXCL makes an existing name fail with EEXIST, and the next number is tried.
        file->path = prefix_ + std::to_string(next_file_++);
        file->fd =
            ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    } while (file->fd < 0 && errno == EEXIST);
    // The reason is kept for Failure(). current_ stays empty, so the next Append tries again under
    // a new number.
    if (file->fd < 0) {
        failure_ = file->path + " cannot be made: " + ErrnoText(errno);
        return false;
    }
    // Held while this run lives: the next program takes only what no run holds.
    if (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) {
        // The file is unlinked again, and ~File closes it when file goes out of scope.
        failure_ = file->path + " cannot be locked: " + ErrnoText(errno);
        ::unlink(file->path.c_str());
        return false;
    }
    current_ = std::move(file);
    return true;
}

std::uint64_t Journal::Append(std::int64_t received_ms, std::string_view source,
                              std::span<const std::string> forward_to,
                              std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    // The number is given before any write, so a beacon that fails still has one, and numbers
    // follow Append order under the mutex.
    const std::uint64_t number = ++appended_;
    // The 8 header bytes are reserved as zeros and filled once the body length and CRC are known.
    buffer_.assign(kHeaderBytes, 0);
    PutLe(buffer_, static_cast<std::uint64_t>(received_ms), 8);
    // Lengths are capped to their field widths: a source is cut to 65535 bytes, at most 255
    // servers are kept, and each name is cut to 255 bytes.
    const std::size_t source_length = std::min<std::size_t>(source.size(), 0xFFFF);
    PutLe(buffer_, source_length, 2);
    buffer_.insert(buffer_.end(), source.begin(),
                   source.begin() + static_cast<std::ptrdiff_t>(source_length));
    const std::size_t servers = std::min<std::size_t>(forward_to.size(), 0xFF);
    buffer_.push_back(static_cast<std::uint8_t>(servers));
    for (std::size_t n = 0; n < servers; ++n) {
        const std::string& name = forward_to[n];
        const std::size_t length = std::min<std::size_t>(name.size(), 0xFF);
        buffer_.push_back(static_cast<std::uint8_t>(length));
        buffer_.insert(buffer_.end(), name.begin(),
                       name.begin() + static_cast<std::ptrdiff_t>(length));
    }
    PutLe(buffer_, frame.size(), 2);
    buffer_.insert(buffer_.end(), frame.begin(), frame.end());
    // For a 3-byte source, no servers and a 145-byte frame, body is 8 + 2 + 3 + 1 + 2 + 145 = 161.
    const std::size_t body = buffer_.size() - kHeaderBytes;
    const std::uint32_t crc = Crc32(std::span<const std::uint8_t>(buffer_).subspan(kHeaderBytes));
    for (int i = 0; i < 4; ++i) {
        buffer_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
        buffer_[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }

    // Without a file, the beacon is counted as not kept and nothing is written.
    if (!current_ && !OpenFile()) {
        not_kept_.push_back(number);
        return number;
    }
    ssize_t written = -1;
    // One write call per entry, retried only when it was interrupted before writing anything.
    do {
        written = write_(current_->fd, buffer_.data(), buffer_.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(buffer_.size())) {
        // A short write sets no errno, so it is reported as ENOSPC.
        const int number_of_error = written < 0 ? errno : ENOSPC;
        failure_ = current_->path + " cannot be written: " + ErrnoText(number_of_error);
        not_kept_.push_back(number);
        // A part entry is taken back; a file that keeps it is given up, so that what follows
        // in a new file can be read.
        if (written > 0 && ::ftruncate(current_->fd, current_->size) != 0) {
            closed_.push_back(std::move(current_));
        }
        return number;
    }
    // A good write clears the last failure. size follows the file's length, so a later failed
    // write can be truncated back to it.
    failure_.reset();
    current_->size += static_cast<off_t>(written);
    current_->last = number;
    current_->dirty = true;
    // Only the first write since the last sync wakes the syncer; later ones are picked up by the
    // same pass.
    if (!dirty_) {
        dirty_ = true;
        sync_wake_.notify_one();
    }
    // Past kRotateBytes the file moves to closed_ and the next Append opens a new one, so an entry
    // is never split across files.
    if (current_->size >= kRotateBytes) closed_.push_back(std::move(current_));
    return number;
}

void Journal::Cut(std::uint64_t archived) {
    std::lock_guard lock(mutex_);
    // Numbers rise from file to file, so a file whose last beacon is archived holds only archived
    // beacons and can go whole. Not-kept numbers at or below archived are forgotten too.
    std::erase_if(closed_, [&](const std::shared_ptr<File>& file) {
        if (file->last > archived) return false;
        ::unlink(file->path.c_str());
        return true;
    });
    std::erase_if(not_kept_, [&](std::uint64_t number) { return number <= archived; });
    // The file being written holds only archived beacons: emptied in place.
    if (current_ && current_->size > 0 && current_->last <= archived) {
        // With O_APPEND the next write starts at the new end, offset 0. If ftruncate fails, the
        // size is left as it was and the file stays.
        if (::ftruncate(current_->fd, 0) == 0) current_->size = 0;
    }
}

std::uint64_t Journal::Appended() const {
    std::lock_guard lock(mutex_);
    return appended_;
}

std::int64_t Journal::NotKept(std::uint64_t archived) const {
    std::lock_guard lock(mutex_);
    // Counts only the not-kept numbers above archived; Cut erases the older ones anyway.
    return std::count_if(not_kept_.begin(), not_kept_.end(),
                         [&](std::uint64_t number) { return number > archived; });
}

std::int64_t Journal::Holding(std::uint64_t archived) const {
    std::lock_guard lock(mutex_);
    // With 10 appended, 6 archived and numbers 8 and 9 not kept, the files hold 4 - 2 = 2 beacons.
    const std::uint64_t after = appended_ > archived ? appended_ - archived : 0;
    const auto lost = std::count_if(not_kept_.begin(), not_kept_.end(),
                                    [&](std::uint64_t number) { return number > archived; });
    return static_cast<std::int64_t>(after) - lost;
}

std::optional<std::string> Journal::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// Beacons written are on the disk at most sync_delay_ms later; the wait gathers a burst into
// one fdatasync.
void Journal::SyncLoop() {
    // The mutex is held except around fdatasync, so appends go on while the disk flushes.
    std::unique_lock lock(mutex_);
    for (;;) {
        sync_wake_.wait(lock, [&] { return dirty_ || stopping_; });
        // On stop, a dirty journal still gets one last sync; the delay is skipped then.
        if (!dirty_ && stopping_) return;
        if (!stopping_) {
            // The delay lets more appends join this sync; only stopping cuts it short.
            sync_wake_.wait_for(lock, std::chrono::milliseconds(sync_delay_ms_),
                                [&] { return stopping_; });
        }
        // The flags are cleared before unlocking, so an append during the flush marks them again
        // and brings on another pass.
        dirty_ = false;
        std::vector<std::shared_ptr<File>> files;
        for (const auto& file : closed_) {
            if (file->dirty) files.push_back(file);
        }
        if (current_ && current_->dirty) files.push_back(current_);
        for (const auto& file : files) file->dirty = false;
        lock.unlock();
        for (const auto& file : files) ::fdatasync(file->fd);
        lock.lock();
    }
}

StoppedJournals StoppedJournals::Take(const std::string& archive_path) {
    namespace fs = std::filesystem;
    StoppedJournals taken;
    const fs::path archive(archive_path);
    // Looks only in the archive's own folder, at names that begin with the archive's file name
    // plus ".journal.". A missing folder gives no files, because the error_code form of
    // directory_iterator does not throw.
    const std::string stem = archive.filename().string() + ".journal.";
    fs::path folder = archive.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem)) paths.push_back(entry.path().string());
    }
    // The runs by their start, each run's files in order.
    std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
        const auto key = [&](const std::string& path) {
            // For a name ending in "12-5000.3", the key is (5000, 3): run start, then file number.
            // A part that fails to parse counts as 0.
            const std::string rest = fs::path(path).filename().string().substr(stem.size());
            const std::size_t dash = rest.find('-');
            const std::size_t dot = rest.rfind('.');
            std::int64_t start = 0;
            std::int64_t file = 0;
            try {
                start = std::stoll(rest.substr(dash + 1, dot - dash - 1));
                file = std::stoll(rest.substr(dot + 1));
            } catch (...) {
            }
            return std::pair(start, file);
        };
        return key(a) < key(b);
    });
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Files that cannot be opened are skipped.
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running program's
            ::close(fd);
            continue;
        }
        // Entries are added in the sorted file order. The fd stays open, so the lock holds until
        // Release.
        ReadEntries(fd, taken.entries_);
        taken.files_.push_back({path, fd});
    }
    return taken;
}

// The moved-from object is left with no files, so its destructor closes nothing.
StoppedJournals::StoppedJournals(StoppedJournals&& other) noexcept
    : files_(std::exchange(other.files_, {})), entries_(std::exchange(other.entries_, {})) {}

StoppedJournals& StoppedJournals::operator=(StoppedJournals&& other) noexcept {
    if (this != &other) {
        // This object's own locks are let go before the other's are taken over.
        Release();
        files_ = std::exchange(other.files_, {});
        entries_ = std::exchange(other.entries_, {});
    }
    return *this;
}

StoppedJournals::~StoppedJournals() {
    Release();
}

void StoppedJournals::Remove() {
    // Files are unlinked while the locks are still held, then closed; the read entries are cleared
    // as well.
    for (const Taken& file : files_) ::unlink(file.path.c_str());
    Release();
    entries_.clear();
}

void StoppedJournals::Release() {
    // Closing an fd drops its flock, so after Release another program's Take can claim any file
    // that was not removed.
    for (const Taken& file : files_) ::close(file.fd);
    files_.clear();
}

}  // namespace kestrin
