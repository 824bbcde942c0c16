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

// One load step for a text log: reads the file once, makes its text the dump text (when the
// store keeps one) and parses it. The file is never written. A file that cannot be read is
// returned as an error and nothing has changed.
std::optional<FileError> LoadTextLog(const std::string& path, FrameStore& store,
                                     LoadProgress& progress);

}  // namespace kestrin
