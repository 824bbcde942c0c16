/*
 * Tests drive a TleFetcher against a local TextServer that answers with a scripted status and
 * body. Before each test, init writes kOldElements into a temporary folder as the kept file and
 * starts a listening server. Each test then calls Fetch and runs the event loop until Fetched has
 * fired once. It checks the signal's success flag and message, and whether the kept file changed.
 */
#include "net/tle_fetcher.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>

#include "model/file_io.h"
#include "support/qt_events.h"
#include "support/text_server.h"

namespace {

using kestrin::testing_support::TextServer;

// This is the upper bound for RunEventsUntil. If the signal has not arrived by then, the QVERIFY
// around the wait fails instead of hanging.
constexpr int kWaitMs = 10000;

// The body has a title line and two element lines with CRLF endings. The first test compares the
// kept file byte for byte against this, so the answer must be stored exactly as received.
constexpr char kElements[] =
    "KESTRIN\r\n"
    "1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993\r\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\r\n";
// This set has no title, LF endings and a different epoch, so any overwrite of the kept file shows
// up in the comparisons with Contents.
constexpr char kOldElements[] =
    "1 99901U 26001A   26300.50000000  .00001200  00000-0  95000-4 0  9994\n"
    "2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343\n";

// The result of ReadWholeFile is ignored. A read that fails leaves the string empty, which then
// fails whichever comparison uses it.
std::string Contents(const std::string& path) {
    std::string contents;
    kestrin::ReadWholeFile(path, contents);
    return contents;
}

class TleFetcherTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(folder_.isValid());
        kept_ = folder_.filePath(kestrin::kKeptElementsFileName).toStdString();
        // WriteWholeFile gives a value that tests false when the write succeeds, hence the
        // negation.
        QVERIFY(!kestrin::WriteWholeFile(kept_, kOldElements));
        server_ = std::make_unique<TextServer>();
        QVERIFY(server_->Listen());
    }
    void cleanup() { server_.reset(); }

    void NewElementsReplaceTheKeptOnes() {
        server_->Answer(200, kElements);
        kestrin::TleFetcher fetcher(server_->Url(), kept_, 99901);
        QSignalSpy fetched(&fetcher, &kestrin::TleFetcher::Fetched);
        fetcher.Fetch();
        QVERIFY(
            kestrin::testing_support::RunEventsUntil([&] { return fetched.size() == 1; }, kWaitMs));
        // Argument 0 of Fetched is the success flag. Argument 1 is the message, which names the
        // catalogue number and the epoch of the stored set.
        QCOMPARE(fetched.at(0).at(0).toBool(), true);
        QVERIFY2(fetched.at(0).at(1).toString().contains("99901 of 2026-12-11 12:00:00 UTC"),
                 qPrintable(fetched.at(0).at(1).toString()));
        QCOMPARE(Contents(kept_), std::string(kElements));
        // Exactly one request is made, and it asks for the catalogue number passed to the
        // constructor in TLE format.
        QCOMPARE(server_->RequestLines().size(), 1);
        QCOMPARE(server_->RequestLines().front(),
                 QByteArray("GET /gp.php?CATNR=99901&FORMAT=TLE HTTP/1.1"));
    }

    // What cannot be the elements wanted leaves the kept ones alone.
    void AWrongAnswerKeepsTheKeptElements_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("error status") << 404 << QByteArray("not here") << "answered 404";
        QTest::newRow("no element set")
            << 200 << QByteArray("No GP data found") << "the answer is no element set";
        QTest::newRow("another satellite")
            << 200
            << QByteArray(
                   "1 99902U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9990\n"
                   "2 99902  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56780\n")
            << "no element set for the satellite 99901";
        QTest::newRow("a broken line")
            << 200 << QByteArray(kElements).replace("97.5000", "97.6000") << "line 3: its checksum";
    }
    void AWrongAnswerKeepsTheKeptElements() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        server_->Answer(status, body);
        kestrin::TleFetcher fetcher(server_->Url(), kept_, 99901);
        QSignalSpy fetched(&fetcher, &kestrin::TleFetcher::Fetched);
        fetcher.Fetch();
        QVERIFY(
            kestrin::testing_support::RunEventsUntil([&] { return fetched.size() == 1; }, kWaitMs));
        QCOMPARE(fetched.at(0).at(0).toBool(), false);
        QVERIFY2(fetched.at(0).at(1).toString().contains(reason),
                 qPrintable(fetched.at(0).at(1).toString()));
        // Each rejected answer, whatever its reason, leaves the file holding kOldElements.
        QCOMPARE(Contents(kept_), std::string(kOldElements));
    }

    void WithoutNetworkTheKeptElementsStay() {
        // The URL is read before the server is destroyed, so the fetcher points at a port where
        // nothing listens.
        const QUrl url = server_->Url();
        server_.reset();  // nothing listens on the port any more
        kestrin::TleFetcher fetcher(url, kept_, 99901);
        QSignalSpy fetched(&fetcher, &kestrin::TleFetcher::Fetched);
        fetcher.Fetch();
        QVERIFY(
            kestrin::testing_support::RunEventsUntil([&] { return fetched.size() == 1; }, kWaitMs));
        // Only the failure flag is checked here; the message for a refused connection is not
        // compared.
        QCOMPARE(fetched.at(0).at(0).toBool(), false);
        QCOMPARE(Contents(kept_), std::string(kOldElements));
    }

  private:
    QTemporaryDir folder_;
    std::string kept_;
    std::unique_ptr<TextServer> server_;
};

}  // namespace

QTEST_GUILESS_MAIN(TleFetcherTest)
#include "tle_fetcher_test.moc"
