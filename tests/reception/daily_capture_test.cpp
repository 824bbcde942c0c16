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

    // A file that cannot be made (the folder gone, as a full disk refuses one) stops the
    // recording only until one can: tried again at most once a second, the same day, from the
    // next frame on.
    void aFailedRecordingStartsAgainTheSameDay() {
        QTemporaryDir parent;
        const QString folder = parent.filePath("rec");
        const auto series = capture::MakeBeaconSeries(6, 9);
        QDateTime now(QDate(2026, 12, 13), QTime(12, 0, 0), QTimeZone::utc());
        DailyCapture recording(folder, [&] { return now; });
        QStringList started;
        int failures = 0;
        connect(&recording, &DailyCapture::FileStarted, this,
                [&](const QString& path) { started << QFileInfo(path).fileName(); });
        connect(&recording, &DailyCapture::RecordingFailed, this, [&] { ++failures; });
        recording.Append(KissFrames(series, 0, 1));
        QCOMPARE(failures, 1);
        QVERIFY(QDir().mkpath(folder));
        now = now.addMSecs(500);  // too soon for another try
        const QByteArray cut = KissFrames(series, 2, 3);
        recording.Append(KissFrames(series, 1, 2) + cut.left(50));
        QVERIFY(started.isEmpty());
        now = now.addMSecs(500);
        recording.Append(cut.mid(50) + KissFrames(series, 3, 5));
        recording.Close();
        QCOMPARE(started, QStringList{"live-20261213-120001.kss"});
        QCOMPARE(failures, 1);
        // The frame cut by the new start is left out; the next ones are whole.
        QCOMPARE(RecordsOf(QDir(folder).filePath(started[0])), ExpectedRecords(series, 3, 5));
    }
};

QTEST_GUILESS_MAIN(DailyCaptureTest)
#include "daily_capture_test.moc"
