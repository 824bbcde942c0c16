#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

namespace kestrin {

class KissClient;

// Appends a live KISS stream to a capture file, so that the pass can be opened again later
// with the capture reader and gives the same records. The bytes go out at least once a
// second and when the recording closes. A file that fails to take them is reported once
// through RecordingFailed and recording stops; the caller's decoding is not affected.
class CaptureRecorder : public QObject {
    Q_OBJECT

  public:
    static constexpr int kFlushIntervalMs = 1000;

    explicit CaptureRecorder(QString path, QObject* parent = nullptr);
    ~CaptureRecorder() override;

    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    // "live-YYYYMMDD-HHMMSS.kss" for the moment `time`, in UTC.
    static QString LiveCaptureName(const QDateTime& time);

    // Opens the file for appending (creating it). False, with ErrorText(), when it cannot.
    bool Open();
    // Records client's StreamReceived from now on.
    void Follow(const KissClient& client);
    // Appends bytes while recording; does nothing otherwise.
    void Append(const QByteArray& bytes);
    // Hands what is buffered to the system now.
    void Flush();
    // Flushes and closes; the file is then a complete capture.
    void Close();

    bool IsRecording() const { return file_.isOpen(); }
    const QString& Path() const { return path_; }
    qint64 BytesRecorded() const { return bytes_recorded_; }
    // Why opening or writing failed; empty while nothing failed.
    const QString& ErrorText() const { return error_text_; }

  signals:
    void RecordingFailed(const QString& reason);

  private:
    void Fail();

    QString path_;
    QFile file_;
    QTimer flush_timer_;
    bool unflushed_ = false;
    qint64 bytes_recorded_ = 0;
    QString error_text_;
};

}  // namespace kestrin
