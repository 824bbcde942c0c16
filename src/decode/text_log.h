#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/file_io.h"
#include "model/frame_store.h"
#include "model/load_progress.h"

namespace kestrin {

// Parses a text log's contents (Windows-1252, lines by SplitLines) into the store: every
// "Beacon type 1 0:" block becomes the next frame record, the type announcements are counted.
// A notification that answers false ends the parse.
// Plain lines - a label and numbers, or a time - are read where they lie; any other line is
// worked in a copy step by step.
void DecodeTextLog(std::string_view contents, FrameStore& store, LoadProgress& progress);

// The same parse with every line worked step by step; DecodeTextLog must give exactly what
// it gives.
void DecodeTextLogStepByStep(std::string_view contents, FrameStore& store, LoadProgress& progress);

// A log whose lines end in CR LF but for some in LF alone: the parse takes a lone LF as part of
// its line, so the blocks around it shift. `line` is the first line (counted as an editor
// counts, every LF ending one) that ends in LF alone; `records` counts the beacon blocks whose
// lines hold a lone LF and the blocks whose header such a block swallowed.
struct MixedLineEnds {
    std::size_t line = 0;
    int records = 0;
};

// None for a log with one kind of line end (or none).
std::optional<MixedLineEnds> FindMixedLineEnds(std::string_view contents);

// "FILE, line N: a line ends in LF alone among CR LF lines; M records may be wrong".
std::string MixedLineEndsText(std::string_view file, const MixedLineEnds& mixed);

// One load step for a text log: reads the file once, makes its text the dump text (when the
// store keeps one) and parses it. The file is never written. A file that cannot be read is
// returned as an error and nothing has changed. Mixed line ends, when `mixed` is given, are
// written there (the parse is the same either way).
std::optional<FileError> LoadTextLog(const std::string& path, FrameStore& store,
                                     LoadProgress& progress,
                                     std::optional<MixedLineEnds>* mixed = nullptr);

}  // namespace kestrin
