#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/forward_queue.h"
#include "net/kiss_client.h"
#include "net/sids_forwarder.h"
#include "session/session.h"
#include "station/daily_capture.h"
#include "station/options.h"
#include "station/station_log.h"
#include "web/board.h"
#include "web/server.h"

namespace kestrin {

// A receiving station without a window, for months of running: beacons come from a KISS TCP
// server (reconnecting with back-off), each is decoded into one record, archived, recorded,
// printed when asked and queued for forwarding, and then dropped, so memory stays flat however
// many arrive. The archive is written shortly after each arrival, which wakes the forwarder.
class Station : public QObject {
    Q_OBJECT

  public:
    // The waits, clocks and outputs, which tests replace.
    struct Wiring {
        int kiss_first_retry_ms = KissClient::kDefaultFirstRetryMs;
        int kiss_longest_retry_ms = KissClient::kDefaultLongestRetryMs;
        // How long the first unwritten beacon waits for the archive write (and the forwarder's
        // wake that follows it): short enough that a burst is archived and queued at once, long
        // enough that it is written in a few large transactions.
        int flush_delay_ms = 200;
        int report_ms = 60000;  // the counts in the log
        SidsForwarder::Timing forwarding;
        WallClock clock_ms = SystemClockMs;  // stamps each arrival
        ArchiveOptions archive_options;
        // The wait before archiving again after the archive failed `failures` times in a row.
        std::function<std::int64_t(int failures)> archive_retry_delay_ms = RetryDelayMs;
        DailyCapture::Clock recording_clock = &QDateTime::currentDateTimeUtc;
        // JSON lines and dry-run requests; false when they can no longer be written.
        std::function<bool(std::string_view)> print;
        std::function<void(LogLevel, std::string_view)> log;
        // The web page's files; empty: found beside the program or in its data folder.
        std::string web_page_folder;
    };

    Station(StationOptions options, Wiring wiring, QObject* parent = nullptr);
    ~Station() override;

    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Opens the archive and the first recording, starts forwarding and connects. False, with
    // ErrorText(), when the archive or the recording cannot be opened.
    bool Start();
    // Stops reading and forwarding, writes out the archive and the recording.
    void Stop();

    const QString& ErrorText() const { return error_text_; }
    std::int64_t BeaconsReceived() const { return received_; }
    const SidsForwarder* Forwarder() const { return forwarder_.get(); }
    // The port the web page listens on; 0 when it is off.
    int WebPort() const { return web_ ? web_->Port() : 0; }

  private:
    class Beacons;

    void TakeStream(const QByteArray& bytes);
    void FlushArchive();
    void TakeArchiveFailure();
    void ReopenArchiveWriter();
    void LogLinkState(KissClient::State state, const QString& text);
    void Report();
    void Print();
    void PublishStatus();
    void Log(LogLevel level, const QString& text) const;

    StationOptions options_;
    Wiring wiring_;
    Session session_;
    std::unique_ptr<Beacons> beacons_;
    std::unique_ptr<Archive> archive_;
    std::unique_ptr<ArchiveWriter> writer_;
    std::optional<ArchiveError> archive_error_;  // met while writing, handled after
    int archive_failures_ = 0;
    QTimer archive_retry_;
    std::unique_ptr<LiveKissFeed> feed_;
    std::unique_ptr<DailyCapture> capture_;
    std::unique_ptr<SidsForwarder> forwarder_;
    KissClient client_;
    KissClient::State link_state_ = KissClient::State::Disconnected;
    QTimer flush_timer_;
    QTimer report_timer_;
    std::int64_t received_ = 0;
    std::string out_;
    bool printing_ = true;
    bool running_ = false;
    QString error_text_;
    std::string link_;  // "tnc:HOST:PORT", the source of its beacons
    std::int64_t started_ms_ = 0;
    std::int64_t archived_before_ = 0;  // by the writers replaced after a failure
    std::optional<NewestBeacon> newest_;
    StationBoard board_;
    std::unique_ptr<WebServer> web_;  // reads board_ and session_, so goes before them
};

}  // namespace kestrin
