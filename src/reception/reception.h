#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "archive/archive_writer.h"
#include "archive/journal.h"
#include "net/kiss_client.h"
#include "net/sids_forwarder.h"
#include "reception/archive_service.h"
#include "reception/daily_capture.h"
#include "session/load.h"
#include "session/session.h"
#include "settings/sharing.h"

namespace kestrin {

// Live beacons from a sound modem or TNC serving KISS over TCP, as the window and the station
// both take them: every received byte is recorded first (a capture per UTC day, made at the
// first byte), then decoded through the one load path into the session, each beacon archived
// through the program's archive service with a queue entry per sharing server, and the
// forwarder woken once the archive has written them. The program keeps its own listener for
// what it shows or prints; the reception keeps the counts and tells what happened as Notice.
class Reception : public QObject {
    Q_OBJECT

  public:
    // How much a notice matters: a station logs it at that priority.
    using Level = SidsForwarder::Level;

    // The waits and clocks, which tests replace.
    struct Wiring {
        int kiss_first_retry_ms = KissClient::kDefaultFirstRetryMs;
        int kiss_longest_retry_ms = KissClient::kDefaultLongestRetryMs;
        WallClock clock_ms = SystemClockMs;  // stamps each arrival
        DailyCapture::Clock recording_clock = &QDateTime::currentDateTimeUtc;
        SidsForwarder::Timing forwarding;
    };
    // Called at the first bytes of a link, just before they are decoded (the load starts
    // then, so a link that never delivers changes nothing): the listener its beacons go to,
    // valid until Stop.
    using LoadStarter = std::function<LoadListener&()>;

    // `archive` may be null (the archive is off); it must outlive the reception. `program`
    // names this process in the forward queue's leases ("window", "station").
    Reception(Session& session, ArchiveService* archive, QString program, Wiring wiring,
              QObject* parent = nullptr);
    ~Reception() override;

    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    // The beacons' source in the archive: "tnc:HOST:PORT".
    static std::string SourceText(const QString& host, quint16 port);

    // Connects to host:port and takes what comes until Stop; records into `record_folder`
    // unless it is empty.
    void Start(const QString& host, quint16 port, QString record_folder, LoadStarter start_load);
    // Ends the link: what came is decoded, archived and recorded, forwarding stops (what the
    // servers have not taken waits in the archive's queue).
    void Stop();

    // The servers each reception is queued for from the next beacon on, and the forwarder
    // that sends them. A dry run queues nothing. Gives why the beacons cannot be shared.
    std::optional<QString> ShareTo(const SharingSettings& sharing, bool dry_run = false);

    KissClient& client() { return client_; }
    // The running link's source text; empty before Start.
    const std::string& Source() const { return source_; }
    const SidsForwarder* Forwarder() const { return forwarder_.get(); }
    // The file being recorded into; empty before the first bytes or without recording.
    QString RecordingPath() const { return capture_ ? capture_->Path() : QString(); }
    std::int64_t BeaconsReceived() const { return beacons_received_; }
    std::int64_t OtherFramesIgnored() const { return other_frames_; }
    // Beacons received since the current recording file started.
    std::int64_t BeaconsRecorded() const { return beacons_recorded_; }

  signals:
    void LinkStateChanged(kestrin::KissClient::State state, const QString& text);
    // Something worth a line in the log or the status line: the recording, frames that are
    // no beacons, the journal, the forwarder's events.
    void Notice(const QString& text, kestrin::Reception::Level level);
    // An arrival was recorded, decoded and handed to the archive.
    void StreamTaken();
    void WaitingChanged(qint64 waiting);

  private:
    class Counter;

    void Take(const QByteArray& bytes);
    // Each beacon frame of the bytes into the archive's journal, before anything sees it.
    std::optional<std::uint64_t> JournalFrames(const QByteArray& bytes);
    void StartForwarder();
    void StopForwarder();
    void TellOtherFrame(std::uint64_t length);

    Session& session_;
    ArchiveService* archive_;
    QString program_;
    Wiring wiring_;
    KissClient client_;
    std::unique_ptr<Counter> counter_;
    std::unique_ptr<LiveKissFeed> feed_;
    std::unique_ptr<DailyCapture> capture_;
    std::unique_ptr<KissBeaconSplitter> splitter_;
    std::int64_t arrival_ms_ = 0;  // when the bytes being decoded were read
    bool journal_failing_ = false;
    bool recording_failed_ = false;
    std::unique_ptr<SidsForwarder> forwarder_;
    LoadStarter start_load_;
    std::string source_;
    std::vector<std::string> forward_to_;
    SharingSettings sharing_;
    bool running_ = false;
    std::int64_t beacons_received_ = 0;
    std::int64_t beacons_recorded_ = 0;
    std::int64_t other_frames_ = 0;
    std::set<std::uint64_t> other_lengths_told_;
};

}  // namespace kestrin
