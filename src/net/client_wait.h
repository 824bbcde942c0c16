#pragma once

#include <functional>
#include <memory>

namespace kestrin {

// One wait of a network client: the wait before a retry, or an attempt's time limit. A QTimer
// by default; a test puts in waits that it ends itself, so it needs neither a clock nor a
// sleep.
class ClientWait {
  public:
    virtual ~ClientWait() = default;
    // Starts the wait again from now; when it is over, the function it was made with runs.
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
};

// Makes a wait that runs `over` when it ends.
using ClientWaitMaker = std::function<std::unique_ptr<ClientWait>(std::function<void()> over)>;

// The default: a single-shot QTimer of the calling thread.
std::unique_ptr<ClientWait> MakeTimerWait(std::function<void()> over);

}  // namespace kestrin
