#include "reception/daily_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include "capture_builder.h"
#include "support/live_beacons.h"
#include "support/qt_files.h"

using kestrin::DailyCapture;
using kestrin::testing_support::ExpectedRecords;
using kestrin::testing_support::KissFrames;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::RecordsOf;

namespace capture = kestrin::capture;

class DailyCaptureTest : public QObject {
    Q_OBJECT

  private slots:
    void aNewRecordingStartsAfterUtcMidnightAtAFramesEnd() {
        QTemporaryDir folder;
        const auto series = capture::MakeBeaconSeries(6, 8);
        QDateTime now(QDate(2026, 12, 13), QTime(23, 59, 50), QTimeZone::utc());
        DailyCapture recording(folder.path(), [&] { return now; });
        QStringList started;
        connect(&recording, &DailyCapture::FileStarted, this,
                [&](const QString& path) { started << QFileInfo(path).fileName(); });
        // Nothing received makes no file, also after a while.
        recording.Append(QByteArray());
        now = now.addSecs(8);
        QVERIFY(QDir(folder.path()).isEmpty());

        const QByteArray before = KissFrames(series, 0, 3);
        const QByteArray cut = KissFrames(series, 3, 4);
        const QByteArray after = KissFrames(series, 4, 6);
        recording.Append(before + cut.left(70));
        now = now.addSecs(5);  // 00:00:03 the next day, in the middle of a frame
        recording.Append(cut.mid(70) + after.left(20));
        recording.Append(after.mid(20));
        now = now.addSecs(60);
        recording.Append(QByteArray());  // nothing to record starts no file
        recording.Close();

        QCOMPARE(started, (QStringList{"live-20261213-235958.kss", "live-20261214-000003.kss"}));
        const QString first = folder.filePath(started[0]);
        const QString second = folder.filePath(started[1]);
        // The frame in progress at midnight stays whole in the first day's file.
        QCOMPARE(RecordsOf(first), ExpectedRecords(series, 0, 4));
        QCOMPARE(RecordsOf(second), ExpectedRecords(series, 4, 6));
        QCOMPARE(ReadFile(first) + ReadFile(second), before + cut + after);
    }
};

QTEST_GUILESS_MAIN(DailyCaptureTest)
#include "daily_capture_test.moc"
