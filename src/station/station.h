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

#include "archive/archive_keeper.h"
#include "net/kiss_client.h"
#include "net/sids_forwarder.h"
#include "net/tle_fetcher.h"
#include "reception/archive_service.h"
#include "reception/reception.h"
#include "session/session.h"
#include "station/options.h"
#include "station/station_log.h"
#include "web/board.h"
#include "web/server.h"

namespace kestrin {

// A receiving station without a window, for months of running, over the live reception the
// window uses too: beacons come from a KISS TCP server (reconnecting with back-off), each is
// recorded, decoded into one record, archived, printed when asked and queued for forwarding,
// and then dropped, so memory stays flat however many arrive. The station adds its options,
// its log and its printing.
class Station : public QObject {
    Q_OBJECT

  public:
    // The waits, clocks and outputs, which tests replace.
    struct Wiring {
        // The link's retries, the forwarder's timing and the clocks; `reception.clock_ms`
        // stamps each arrival and times the archive's tries and the passes too.
        Reception::Wiring reception;
        // How long the first unwritten beacon waits for the archive write (and the forwarder's
        // wake that follows it).
        int flush_delay_ms = ArchiveService::kDefaultFlushDelayMs;
        int report_ms = 60000;  // the counts in the log
        ArchiveOptions archive_options;
        KeeperPolicy archive_policy;
        // JSON lines and dry-run requests; false when they can no longer be written.
        std::function<bool(std::string_view)> print;
        std::function<void(LogLevel, std::string_view)> log;
        // The web page's files; empty: found beside the program or in its data folder.
        std::string web_page_folder;
        // Waits until the next pass's LOS: takes the wait by the clock and gives the timer's
        // milliseconds (tests move their clock on and answer 0).
        std::function<int(std::int64_t wait_ms)> pass_wait;
        int tle_fetch_every_ms = 24 * 3600 * 1000;
        int tle_timeout_ms = 30000;
    };

    Station(StationOptions options, Wiring wiring, QObject* parent = nullptr);
    ~Station() override;

    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Opens the archive, starts forwarding and connects. False, with ErrorText(), when the
    // archive can never work or the recording's folder cannot be made; an archive that fails
    // for a while is tried again while the beacons wait.
    bool Start();
    // Stops reading and forwarding, writes out the archive and the recording.
    void Stop();

    const QString& ErrorText() const { return error_text_; }
    std::int64_t BeaconsReceived() const { return reception_.BeaconsReceived(); }
    const SidsForwarder* Forwarder() const { return reception_.Forwarder(); }
    // The port the web page listens on; 0 when it is off.
    int WebPort() const { return web_ ? web_->Port() : 0; }

  private:
    class Beacons;

    void TakeStream();
    void TakeLinkState(KissClient::State state);
    void LogLinkNotice(const QString& line, bool warning);
    void Report();
    void Print();
    void StartWebPage();
    void PublishStatus();
    void Log(LogLevel level, const QString& text) const;
    void StartFetchingElements();
    void TakeFetchedElements(bool replaced, const QString& message);
    void LogNextPass();

    StationOptions options_;
    Wiring wiring_;
    Session session_;
    std::unique_ptr<Beacons> beacons_;
    std::unique_ptr<ArchiveService> archive_;
    Reception reception_;
    KissClient::State link_state_ = KissClient::State::Disconnected;
    QTimer report_timer_;
    QTimer pass_timer_;  // the next LOS
    std::unique_ptr<TleFetcher> fetcher_;
    QTimer fetch_timer_;
    std::string out_;
    bool printing_ = true;
    bool running_ = false;
    QString error_text_;
    std::int64_t started_ms_ = 0;
    std::optional<NewestBeacon> newest_;
    StationBoard board_;
    std::unique_ptr<WebServer> web_;  // reads board_ and session_, so goes before them
};

}  // namespace kestrin
