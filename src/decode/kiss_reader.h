#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "decode/beacon.h"
#include "model/file_io.h"
#include "model/frame_store.h"
#include "model/load_progress.h"

namespace kestrin {

// KISS special bytes.
inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// The KISS command byte that marks a message frame instead of a beacon.
inline constexpr std::uint8_t kMessageCommand = 9;

// Cuts a KISS byte stream into frames, un-escapes each into the store's FrameBytes and
// classifies it: a message frame (first byte 9) becomes a dump line, a 145-byte frame is a
// beacon (counted, dumped in hexadecimal, decoded, reported), anything else is ignored.
// Fed with chunks of any size, so a file and a live link give the same results. Once a
// notification has answered false, the decoder reads nothing more.
//
// Un-escaping: FESC TFEND gives FEND and FESC TFESC gives FESC; an FESC before any other
// byte is kept as it is and that byte is then read as usual (so FESC FESC TFEND gives FESC
// FEND); an FESC at the end of a frame is kept. Message bytes go into the dump line raw, one
// Windows-1252 character each, zero and control bytes included.
class KissStreamDecoder {
  public:
    KissStreamDecoder(FrameStore& store, LoadProgress& progress);

    // False once a notification asked to stop.
    bool Feed(std::span<const std::uint8_t> bytes);
    // The end of the stream: the bytes after the last FEND form a last frame. The decoder
    // then starts over, waiting for a first FEND, should it be fed again.
    void Finish();

  private:
    void Put(std::uint8_t byte) {
        if (length_ < kFrameBytesSize) store_.FrameBytes()[length_] = byte;
        ++length_;
    }
    void UnescapeRun(const std::uint8_t* next, const std::uint8_t* end);
    void PutRun(const std::uint8_t* bytes, std::size_t count);
    void EndFrame();
    void ClassifyFrame();
    void AppendMessageLine();
    void TakeBeacon();

    FrameStore& store_;
    LoadProgress& progress_;
    bool stopped_ = false;
    bool seen_fend_ = false;
    bool escape_pending_ = false;  // the last byte read was an FESC not yet resolved
    // The frame being collected goes un-escaped into FrameBytes, whose other bytes keep what
    // earlier frames left. Only its first 512 bytes are kept, but its length counts them
    // all, so a stream without FEND never grows memory.
    std::uint64_t length_ = 0;
    DateTimeTextWriter dates_;
};

// Reads one capture file into the store (one load step) in large blocks. A file that cannot
// be opened is returned as an error and nothing has changed; a read error part way is
// returned too, and what was decoded before it stays (the unfinished frame is dropped). A
// notification that answers false ends the reading without an error.
std::optional<FileError> DecodeKissFile(const std::string& path, FrameStore& store,
                                        LoadProgress& progress);

}  // namespace kestrin
