// Checks the order and the arguments of a decoder's notifications while it runs.
#pragma once

#include <optional>

#include "fuzz_check.h"
#include "model/load_progress.h"
#include "model/frame_store.h"

namespace kestrin::fuzz {

class CheckingProgress : public LoadProgress {
  public:
    explicit CheckingProgress(const FrameStore& session) : session_(session) {}

    bool BeaconCounted(int frame_count) override {
        FUZZ_CHECK(!pending_);
        FUZZ_CHECK(frame_count == ++counted_);
        FUZZ_CHECK(session_.FrameCount() == frame_count);
        CheckCounted();
        pending_ = true;
        return true;
    }
    bool FrameDone(const DecodedBeacon& beacon) override {
        const std::optional<int> record_number = beacon.record_number;
        FUZZ_CHECK(pending_);
        pending_ = false;
        if (counted_ <= kMaxFrames) {
            FUZZ_CHECK(record_number == counted_);
        } else {
            FUZZ_CHECK(!record_number);
        }
        return true;
    }
    int counted() const { return counted_; }
    bool pending() const { return pending_; }

  protected:
    // What a decoder in particular must have done when it counts a beacon.
    virtual void CheckCounted() {}
    const FrameStore& session() const { return session_; }

  private:
    const FrameStore& session_;
    int counted_ = 0;
    bool pending_ = false;
};

}  // namespace kestrin::fuzz
