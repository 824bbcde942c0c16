#include "reception/stop_signals.h"

#include <signal.h>

#include <QtTest>
#include <vector>

#include "support/qt_events.h"

using kestrin::StopSignals;

// The signals that end a program as its own Exit does: a kill, Ctrl+C, and the hang-up of a
// closed terminal or a session that ends.
class StopSignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void eachStopSignalAsksToStop() {
        QVERIFY(StopSignals::Block());
        StopSignals signals_;
        QVERIFY(signals_.IsListening());
        std::vector<int> asked;
        connect(&signals_, &StopSignals::StopAsked, this,
                [&](int number) { asked.push_back(number); });
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            QVERIFY(raise(number) == 0);  // blocked: it waits for the event loop
            QVERIFY(kestrin::testing_support::RunEventsUntil([&] { return !asked.empty(); }, 5000));
            QCOMPARE(asked.back(), number);
            asked.clear();
        }
    }
};

QTEST_GUILESS_MAIN(StopSignalsTest)
#include "stop_signals_test.moc"
