#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive/forward_queue.h"
#include "net/client_wait.h"
#include "settings/sharing.h"

class QNetworkReply;

namespace kestrin {

// Sends the receptions waiting in the archive's forward queue to the SiDS telemetry servers:
// per server one HTTP POST at a time, oldest first. A 2xx answer removes the entry; 5xx, 408,
// 429, no answer within the timeout or no network leave it waiting for its retry (1 s,
// doubling to 5 min, kept in the queue), and the server's newer entries wait behind it.
// Another 4xx refuses the frame or every frame: the frame is held back and the next one sent;
// when the server takes a later frame the refused ones are dropped, each with a log line, and
// when it answers 401, 403, 404, 405 or 410, or refuses kRefusalsOfEveryFrame frames in a row,
// the URL or the account is wrong: every frame is kept and waits as for a server that is down,
// told once. ForwardQueue::Settle decides all of it, for every sender alike. A server's queue is
// leased before its oldest entry is sent, so with a window and a station (or two stations) on one
// archive one sends to each server at a time and the server gets every frame oldest first; the
// other asks again now and then. A lease of a process of this machine that died is taken back at
// once, one of another machine when it runs out. Once a minute entries older than the sharing's
// maximum age are dropped and the waiting ones counted again.
//
// Delivery is at least once: a request whose answer was lost (a timeout after the server
// stored it, or a stop while it was on its way) is sent again.
//
// The sender only reads the queue; whoever archives the beacons (with the servers' names as
// StreamOrigin::forward_to) fills it and calls Wake after each write, instead of the
// sender asking the archive again and again.
class SidsForwarder : public QObject {
    Q_OBJECT

  public:
    // The waits and the clock, which tests shorten.
    struct Timing {
        int timeout_ms = 10000;  // a request without an answer by then has failed
        // Longer than a request may take, so a claim outlives its request.
        std::int64_t lease_ms = 60000;
        // How often a sender asks again while another holds the server's queue.
        std::int64_t busy_poll_ms = 5000;
        int upkeep_ms = 60000;  // dropping old entries, counting the waiting ones
        RetryDelay retry_delay_ms = RetryDelayMs;
        WallClock clock_ms = SystemClockMs;
        // The waits for a retry, for a queue another sender holds, and for a failing archive.
        ClientWaitMaker make_wait = MakeTimerWait;
    };

    // How much a log line matters, for the program's log.
    enum class Level { Info, Warning, Error };
    Q_ENUM(Level)

    // `sender` names this process in the leases: SenderId("station") or SenderId("window").
    // The archive must outlive the forwarder.
    SidsForwarder(Archive& archive, SharingSettings sharing, QString sender, Timing timing,
                  QObject* parent = nullptr);
    SidsForwarder(Archive& archive, SharingSettings sharing, QString sender,
                  QObject* parent = nullptr);
    ~SidsForwarder() override;

    SidsForwarder(const SidsForwarder&) = delete;
    SidsForwarder& operator=(const SidsForwarder&) = delete;

    // This process as the leases name it (SenderProcess::Id), unique among the senders of one
    // archive and telling whether the process still runs.
    static QString SenderId(const QString& program);

    // Drops what is too old, counts what waits and starts sending.
    void Start();
    // Stops sending: requests on their way are cut off and their entries left to be sent
    // again at once, by the next sender that asks; the servers' queues are freed.
    void Stop();
    // New entries were queued (after an archive write): send them.
    void Wake();

    // The receptions waiting for the configured servers, as last counted (the counting follows
    // each answer, each Wake and the upkeep).
    qint64 Waiting() const { return waiting_; }
    // The requests the servers accepted since Start.
    qint64 Forwarded() const { return forwarded_; }
    const QString& Sender() const { return sender_; }

  signals:
    void WaitingChanged(qint64 waiting);
    // One line per event worth a log line: an entry refused or dropped for its age, a server
    // that fails, refuses every frame or takes frames again, the archive failing. Servers are
    // named without a user and password.
    void Event(const QString& line, kestrin::SidsForwarder::Level level);

  private:
    struct Answer;
    struct Link;

    // `just_counted`: the waiting count was taken right before, so it is not taken again.
    void TrySend(Link& link, bool just_counted = false);
    void Send(Link& link, ForwardEntry entry);
    void TakeAnswer(Link& link);
    // Records the link's unsettled answer; false when the archive failed (and is waited for).
    bool Settle(Link& link);
    void TellRefusingAll(const Link& link, const Answer& answer);
    void WaitFor(Link& link, std::int64_t ms);
    void StopWaiting(Link& link);
    void Upkeep();
    void Recount();
    void SetWaiting(qint64 waiting);
    bool ArchiveWorks(Link& link, const std::optional<ArchiveError>& error);

    ForwardQueue queue_;
    SharingSettings sharing_;
    QString sender_;
    Timing timing_;
    QNetworkAccessManager network_;
    std::vector<std::unique_ptr<Link>> links_;
    QTimer upkeep_timer_;
    bool running_ = false;
    qint64 waiting_ = 0;
    qint64 forwarded_ = 0;
};

}  // namespace kestrin
