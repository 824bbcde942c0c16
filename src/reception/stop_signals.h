#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace kestrin {

// SIGTERM, SIGINT and SIGHUP as a Qt signal, read in the event loop: the signals are blocked
// and taken from a signalfd, so no handler runs in the middle of anything and the program
// ends as its own Exit does. Block() must come before the program starts any thread, so that
// every thread leaves them to the signalfd.
class StopSignals : public QObject {
    Q_OBJECT

  public:
    // Blocks the three signals for this thread and the threads it starts; false when the
    // system refuses.
    static bool Block();
    // Gives them back their usual effect, for a program that could not listen for them.
    static void Unblock();

    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool IsListening() const { return descriptor_ >= 0; }

  signals:
    void StopAsked(int signal_number);

  private:
    void Take();

    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrin
