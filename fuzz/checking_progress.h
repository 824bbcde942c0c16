// Checks the order and the arguments of a decoder's notifications while it runs.
#pragma once

#include <optional>

#include "fuzz_check.h"
#include "model/load_progress.h"
#include "model/session.h"

namespace kestrin::fuzz {

class CheckingProgress : public LoadProgress {
  public:
    explicit CheckingProgress(const Session& session) : session_(session) {}

    void BeaconCounted(int frame_count) override {
        FUZZ_CHECK(!pending_);
        FUZZ_CHECK(frame_count == ++counted_);
        FUZZ_CHECK(session_.FrameCount() == frame_count);
        CheckCounted();
        pending_ = true;
    }
    void FrameDone(std::optional<int> record_number) override {
        FUZZ_CHECK(pending_);
        pending_ = false;
        if (counted_ <= kMaxFrames) {
            FUZZ_CHECK(record_number == counted_);
        } else {
            FUZZ_CHECK(!record_number);
        }
    }
    int counted() const { return counted_; }
    bool pending() const { return pending_; }

  protected:
    // What a decoder in particular must have done when it counts a beacon.
    virtual void CheckCounted() {}
    const Session& session() const { return session_; }

  private:
    const Session& session_;
    int counted_ = 0;
    bool pending_ = false;
};

}  // namespace kestrin::fuzz
