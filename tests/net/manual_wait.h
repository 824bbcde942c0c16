#pragma once

#include <QtTest>
#include <functional>
#include <utility>
#include <vector>

#include "net/client_wait.h"

namespace kestrin::testing_support {

// A client wait that the test ends itself: it notes every start, so a test reads the waits the
// client asked for exactly, and lets them pass when it chooses.
class ManualWait final : public ClientWait {
  public:
    explicit ManualWait(std::function<void()> over) : over_(std::move(over)) {}
    void Start(int ms) override {
        starts_.push_back(ms);
        running_ = true;
    }
    void Stop() override { running_ = false; }
    bool Running() const { return running_; }
    const std::vector<int>& Starts() const { return starts_; }
    // Ends the running wait as its time would.
    void Pass() {
        QVERIFY(running_);
        running_ = false;
        over_();
    }

  private:
    std::function<void()> over_;
    std::vector<int> starts_;
    bool running_ = false;
};

}  // namespace kestrin::testing_support
