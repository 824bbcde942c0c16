#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/load_progress.h"
#include "model/session.h"

namespace kestrin {

// KISS special bytes.
inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// Cuts a KISS byte stream into frames, un-escapes each into the session's FrameBytes and
// classifies it: a message frame (first byte 9) becomes a dump line, a 145-byte frame is a
// beacon (counted, dumped in hexadecimal, decoded, reported), anything else is ignored.
// Fed with chunks of any size, so a file and a live link give the same results.
class KissStreamDecoder {
public:
    KissStreamDecoder(Session& session, LoadProgress& progress);

    void Feed(std::span<const std::uint8_t> bytes);
    // The end of the stream: the bytes after the last FEND form a last frame.
    void Finish();

private:
    void EndFrame();

    Session& session_;
    LoadProgress& progress_;
    bool seen_fend_ = false;
    std::string frame_;  // raw (still escaped) bytes of the frame being collected
};

// Reads one capture file into the session (one load step). A file that cannot be opened
// or read is returned as an error; when it cannot be opened nothing has changed.
std::optional<FileError> DecodeKissFile(const std::string& path, Session& session,
                                        LoadProgress& progress);

}  // namespace kestrin
