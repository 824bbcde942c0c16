#include "reception/daily_capture.h"

#include <utility>

#include "decode/kiss_reader.h"

namespace kestrin {

DailyCapture::DailyCapture(QString folder, Clock now, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), now_(std::move(now)) {}

void DailyCapture::StartFile(const QDateTime& now) {
    if (recorder_) recorder_->Close();
    day_ = now.toUTC().date();
    last_try_ = now;
    between_frames_ = true;
    auto recorder = std::make_unique<CaptureRecorder>(folder_ + QLatin1Char('/') +
                                                      CaptureRecorder::LiveCaptureName(now));
    if (!recorder->Open()) {
        recorder_.reset();
        emit RecordingFailed(recorder->Path() + QStringLiteral(": ") + recorder->ErrorText());
        return;
    }
    connect(recorder.get(), &CaptureRecorder::RecordingFailed, this,
            [this, path = recorder->Path()](const QString& reason) {
                emit RecordingFailed(path + QStringLiteral(": ") + reason);
            });
    recorder_ = std::move(recorder);
    emit FileStarted(recorder_->Path());
}

void DailyCapture::Append(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    QByteArray rest = bytes;
    const QDateTime now = now_();
    if (!day_.isValid()) {
        StartFile(now);
    } else if (now.toUTC().date() != day_) {
        // The new day's file starts after the frame in progress, so that no beacon is cut.
        qsizetype split = 0;
        if (!between_frames_) {
            split = bytes.indexOf(static_cast<char>(kFend));
            if (split >= 0) ++split;
        }
        if (split >= 0) {
            if (recorder_) recorder_->Append(bytes.left(split));
            rest = bytes.mid(split);
            StartFile(now);
        }
    } else if (!(recorder_ && recorder_->IsRecording()) && last_try_.msecsTo(now) >= kRetryMs) {
        // Making or writing the file failed (a full disk): tried again at most once a second,
        // the same day, with a new file from the next frame on.
        qsizetype split = 0;
        if (!between_frames_) {
            split = bytes.indexOf(static_cast<char>(kFend));
            if (split >= 0) ++split;
        }
        if (split >= 0) {
            rest = bytes.mid(split);
            StartFile(now);
        }
    }
    if (recorder_ && recorder_->IsRecording()) recorder_->Append(rest);
    between_frames_ = static_cast<unsigned char>(bytes.back()) == kFend;
}

void DailyCapture::Close() {
    if (recorder_) recorder_->Close();
}

}  // namespace kestrin
