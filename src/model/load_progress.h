#pragma once

#include <optional>
#include <string>

namespace kestrin {

// What a decoder tells its caller about every beacon, in this order, once per beacon.
// The caller may let the window process its events from inside either notification.
class LoadProgress {
  public:
    virtual ~LoadProgress() = default;
    // Right after the beacon was counted; frame_count includes it.
    virtual void BeaconCounted(int frame_count) = 0;
    // When the decoder has finished the beacon; no record when the store was full.
    virtual void FrameDone(std::optional<int> record_number) = 0;
};

// A LoadProgress that ignores both notifications.
class NoLoadProgress final : public LoadProgress {
  public:
    void BeaconCounted(int) override {}
    void FrameDone(std::optional<int>) override {}
};

// An input file that could not be opened or read: the file and the system's reason.
struct FileError {
    std::string path;
    std::string reason;

    std::string Message() const { return path + ": " + reason; }
};

}  // namespace kestrin
