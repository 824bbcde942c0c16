/*
 * Writes the bytes of a followed KISS client's stream to a file opened for appending. Open starts
 * a one-second timer whose Flush hands the buffered bytes to the system only when something was
 * appended since the last flush; Close flushes and closes. A short write or a failed flush goes
 * through Fail, which keeps the reason, closes the file and emits RecordingFailed. After that,
 * Append and Flush do nothing because the file is no longer open.
 */
#include "net/capture_recorder.h"

#include <QTimeZone>
#include <utility>

#include "net/kiss_client.h"

namespace kestrin {

CaptureRecorder::CaptureRecorder(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), file_(path_) {
    flush_timer_.setInterval(kFlushIntervalMs);
    connect(&flush_timer_, &QTimer::timeout, this, &CaptureRecorder::Flush);
}

CaptureRecorder::~CaptureRecorder() {
    // Nobody may be left to hear of a failure now; the bytes still go out.
    blockSignals(true);
    Close();
}

QString CaptureRecorder::LiveCaptureName(const QDateTime& time) {
    return QStringLiteral("live-") +
           time.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".kss");
}

bool CaptureRecorder::Open() {
    // Calling Open again while recording keeps the file and the error text as they are.
    if (file_.isOpen()) return true;
    error_text_.clear();
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error_text_ = file_.errorString();
        return false;
    }
    flush_timer_.start();
    return true;
}

void CaptureRecorder::Follow(const KissClient& client) {
    connect(&client, &KissClient::StreamReceived, this, &CaptureRecorder::Append);
}

void CaptureRecorder::Append(const QByteArray& bytes) {
    if (!file_.isOpen() || bytes.isEmpty()) return;
    if (file_.write(bytes) != bytes.size()) {
        Fail();
        return;
    }
    bytes_recorded_ += bytes.size();
    unflushed_ = true;
}

void CaptureRecorder::Flush() {
    if (!file_.isOpen() || !unflushed_) return;
    if (!file_.flush()) {
        Fail();
        return;
    }
    unflushed_ = false;
}

void CaptureRecorder::Close() {
    if (!file_.isOpen()) return;
    Flush();
    flush_timer_.stop();
    file_.close();
}

void CaptureRecorder::Fail() {
    error_text_ = file_.errorString();
    flush_timer_.stop();
    unflushed_ = false;
    // Closing tries the unwritten bytes once more; that they fail again is already known.
    file_.close();
    emit RecordingFailed(error_text_);
}

}  // namespace kestrin
