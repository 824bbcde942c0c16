/*
 * Provides the default ClientWait: a single-shot QTimer whose timeout runs the function it was
 * made with. Start restarts the timer, so a wait started again counts only from the latest Start.
 */
#include "net/client_wait.h"

#include <QObject>
#include <QTimer>
#include <utility>

namespace kestrin {

namespace {

class TimerWait final : public ClientWait {
  public:
    explicit TimerWait(std::function<void()> over) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, std::move(over));
    }
    void Start(int ms) override { timer_.start(ms); }
    void Stop() override { timer_.stop(); }

  private:
    QTimer timer_;
};

}  // namespace

std::unique_ptr<ClientWait> MakeTimerWait(std::function<void()> over) {
    return std::make_unique<TimerWait>(std::move(over));
}

}  // namespace kestrin
