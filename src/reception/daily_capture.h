#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "net/capture_recorder.h"

namespace kestrin {

// Records a live KISS stream into a folder as one capture per UTC day: the first file is
// named for the moment the first bytes arrive (a link that never delivers leaves no file),
// each further one for the moment the first bytes of a new day arrive
// (live-YYYYMMDD-HHMMSS.kss). A day's file ends at a frame's end, so each file reopens to
// whole beacons and together they hold every byte once.
class DailyCapture : public QObject {
    Q_OBJECT

  public:
    using Clock = std::function<QDateTime()>;

    explicit DailyCapture(QString folder, Clock now = &QDateTime::currentDateTimeUtc,
                          QObject* parent = nullptr);

    // Appends to the day's file, which the first bytes of a day make.
    void Append(const QByteArray& bytes);
    // Writes out and closes the file; it is then a complete capture.
    void Close();

    // The file being recorded into; empty before the first bytes.
    QString Path() const { return recorder_ ? recorder_->Path() : QString(); }

  signals:
    void FileStarted(const QString& path);
    // "PATH: reason": making or writing the file failed; recording starts again in a new file
    // as soon as one can be made and written (tried at most once a second).
    void RecordingFailed(const QString& text);

  private:
    void StartFile(const QDateTime& now);

    QString folder_;
    Clock now_;
    std::unique_ptr<CaptureRecorder> recorder_;
    static constexpr qint64 kRetryMs = 1000;

    QDate day_;
    QDateTime last_try_;          // the last file started
    bool between_frames_ = true;  // the last byte recorded ended a frame (or there was none)
};

}  // namespace kestrin
