#include "net/sids_forwarder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "archive/sender_process.h"
#include "model/numbers.h"
#include "model/version.h"

namespace kestrin {

namespace {

QString Seconds(std::int64_t ms) {
    return QString::fromStdString(NumberText(static_cast<double>(ms) / 1000.0)) +
           QStringLiteral(" s");
}

QString Name(const std::string& server) {
    return QString::fromStdString(server);
}

QString ReceivedText(std::int64_t received_ms) {
    return QString::fromStdString(SidsTimestamp(received_ms));
}

// "1 frame", "2 frames": a count with its noun in the right number.
QString Counted(qint64 count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun +
           (count == 1 ? QString() : QStringLiteral("s"));
}

int TimerMs(std::int64_t ms) {
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

}  // namespace

struct SidsForwarder::Link {
    SidsServer server;
    QUrl target;               // the URL without the user and password
    QByteArray authorization;  // the header's value; empty without a user and password
    QPointer<QNetworkReply> reply;
    ForwardEntry entry;  // the one on its way
    bool timed_out = false;
    QTimer timeout;
    QTimer wait;               // until the oldest entry is due, or the archive is asked again
    bool failing = false;      // the last send failed: a success is worth a line
    bool holds_queue = false;  // the last claim leased the server's queue to this sender
    int archive_failures = 0;
    // The server's last answer was final (taken or refused), but the archive failed before
    // the entry was removed: it is removed before anything else is sent, not sent again.
    std::optional<std::int64_t> answered_id;
};

SidsForwarder::SidsForwarder(Archive& archive, SharingSettings sharing, QString sender,
                             QObject* parent)
    : SidsForwarder(archive, std::move(sharing), std::move(sender), Timing(), parent) {}

SidsForwarder::SidsForwarder(Archive& archive, SharingSettings sharing, QString sender,
                             Timing timing, QObject* parent)
    : QObject(parent),
      queue_(archive),
      sharing_(std::move(sharing)),
      sender_(std::move(sender)),
      timing_(std::move(timing)) {
    // Whatever the URL says, a redirect is not followed: it would take the request, and with
    // it the user and password, somewhere the user never named.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    for (const SidsServer& server : sharing_.servers) {
        auto link = std::make_unique<Link>();
        link->server = server;
        link->target = QUrl(QString::fromStdString(server.name));
        if (server.HasCredentials()) {
            link->authorization =
                "Basic " +
                QByteArray::fromStdString(server.user + ":" + server.password).toBase64();
        }
        link->timeout.setSingleShot(true);
        link->wait.setSingleShot(true);
        Link& ref = *link;
        connect(&link->timeout, &QTimer::timeout, this, [&ref] {
            if (!ref.reply) return;
            ref.timed_out = true;
            ref.reply->abort();  // finishes the reply, and so settles the entry
        });
        connect(&link->wait, &QTimer::timeout, this, [this, &ref] { TrySend(ref); });
        links_.push_back(std::move(link));
    }
    upkeep_timer_.setInterval(timing_.upkeep_ms);
    connect(&upkeep_timer_, &QTimer::timeout, this, &SidsForwarder::Upkeep);
}

SidsForwarder::~SidsForwarder() {
    Stop();
}

QString SidsForwarder::SenderId(const QString& program) {
    if (const auto process = ThisSenderProcess(program.toStdString())) {
        return QString::fromStdString(process->Id());
    }
    // Without /proc nobody can tell this process is gone: its leases run out instead.
    return QStringLiteral("%1-%2-%3")
        .arg(program)
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch());
}

void SidsForwarder::Start() {
    if (running_) return;
    running_ = true;
    // Entries of servers no longer shared with wait for nobody; say so once.
    if (auto counts = queue_.WaitingCounts()) {
        for (const ServerQueueCount& count : *counts) {
            const bool shared =
                std::any_of(links_.begin(), links_.end(), [&](const std::unique_ptr<Link>& link) {
                    return link->server.name == count.server;
                });
            if (!shared) {
                emit Event(
                    QStringLiteral("%1 %2 for %3, which is no longer shared with; "
                                   "%4 dropped after %5")
                        .arg(Counted(count.waiting, QStringLiteral("frame")),
                             count.waiting == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                             Name(count.server),
                             count.waiting == 1 ? QStringLiteral("it is")
                                                : QStringLiteral("they are"),
                             Counted(sharing_.max_age_days, QStringLiteral("day"))));
            }
        }
    }
    Upkeep();
    upkeep_timer_.start();
}

void SidsForwarder::Stop() {
    if (!running_) return;
    running_ = false;
    upkeep_timer_.stop();
    for (const std::unique_ptr<Link>& link : links_) {
        link->wait.stop();
        link->timeout.stop();
        QNetworkReply* reply = link->reply;
        if (reply == nullptr) continue;
        link->reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        // Its answer is lost: the next sender (this one restarted, or another) sends it at
        // once instead of waiting for the lease to run out.
        queue_.Reschedule(link->entry.id, timing_.clock_ms());
    }
    for (const std::unique_ptr<Link>& link : links_) {
        if (link->holds_queue) queue_.Release(link->server.name, sender_.toStdString());
        link->holds_queue = false;
    }
}

void SidsForwarder::Wake() {
    if (!running_) return;
    Recount();
    for (const std::unique_ptr<Link>& link : links_) {
        // A link that waits does so for its oldest entry, which no newer one may overtake.
        if (!link->reply && !link->wait.isActive()) TrySend(*link, true);
    }
}

bool SidsForwarder::ArchiveWorks(Link& link, const std::optional<ArchiveError>& error) {
    if (!error) {
        if (link.archive_failures > 0) {
            emit Event(QStringLiteral("The archive works again; frames go to %1 again")
                           .arg(Name(link.server.name)));
        }
        link.archive_failures = 0;
        return true;
    }
    const std::int64_t delay_ms = timing_.retry_delay_ms(++link.archive_failures);
    // Said once: the wait grows to minutes, and the reason seldom changes.
    if (link.archive_failures == 1) {
        emit Event(QStringLiteral("%1; no frames go to %2 until it works again")
                       .arg(QString::fromStdString(error->Message()))
                       .arg(Name(link.server.name)));
    }
    link.wait.start(TimerMs(delay_ms));
    return false;
}

void SidsForwarder::TrySend(Link& link, bool just_counted) {
    if (!running_ || link.reply) return;
    link.wait.stop();
    if (link.answered_id) {
        if (!ArchiveWorks(link, queue_.Remove(*link.answered_id))) return;
        link.answered_id.reset();
        SetWaiting(std::max<qint64>(waiting_ - 1, 0));
    }
    const std::int64_t now_ms = timing_.clock_ms();
    auto claim =
        queue_.ClaimOldest(link.server.name, sender_.toStdString(), now_ms, timing_.lease_ms);
    if (!ArchiveWorks(link, claim ? std::nullopt : std::optional(claim.Error()))) return;
    link.holds_queue = claim->entry.has_value();
    if (!claim->taken_from.empty()) {
        emit Event(QStringLiteral("Took the queue of %1 back from %2, which is gone")
                       .arg(Name(link.server.name), QString::fromStdString(claim->taken_from)));
    }
    if (claim->entry) {
        Send(link, std::move(*claim->entry));
    } else if (claim->due_ms) {
        link.wait.start(TimerMs(*claim->due_ms - now_ms));
    } else if (claim->busy_until_ms) {
        // The holder sends what this one queued too; asked again in a while, in case it goes,
        // and the count of what waits follows the holder's sending meanwhile.
        if (!just_counted) Recount();
        link.wait.start(TimerMs(std::min(*claim->busy_until_ms - now_ms, timing_.busy_poll_ms)));
    } else if (waiting_ > 0 && !just_counted) {
        Recount();  // nothing waits here: another sender took what was counted
    }
}

void SidsForwarder::Send(Link& link, ForwardEntry entry) {
    const std::string body =
        SidsRequestBody(sharing_.station, entry.frame, entry.received_ms, kProgramVersion);
    QNetworkRequest request(link.target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kSidsContentType.data()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("kestrin/") + kProgramVersion);
    if (!link.authorization.isEmpty()) request.setRawHeader("Authorization", link.authorization);
    link.entry = std::move(entry);
    link.timed_out = false;
    QNetworkReply* reply = network_.post(request, QByteArray::fromStdString(body));
    link.reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, &link] { TakeAnswer(link); });
    link.timeout.start(timing_.timeout_ms);
}

void SidsForwarder::TakeAnswer(Link& link) {
    QNetworkReply* reply = link.reply;
    if (reply == nullptr) return;
    link.reply = nullptr;
    link.timeout.stop();
    reply->deleteLater();
    const QVariant status_attribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> status;
    if (status_attribute.isValid() && !link.timed_out) status = status_attribute.toInt();
    QString reason;
    if (link.timed_out) {
        reason = QStringLiteral("no answer within ") + Seconds(timing_.timeout_ms);
    } else if (status) {
        reason = QString::number(*status) + QLatin1Char(' ') +
                 reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QByteArray location = reply->rawHeader("Location");
        if (*status >= 300 && *status <= 399 && !location.isEmpty()) {
            reason +=
                QStringLiteral(", moved to ") + WithoutCredentials(location.toStdString()).c_str();
        }
    } else {
        reason = reply->errorString();
    }
    Settle(link, ClassifyAnswer(status), reason);
}

void SidsForwarder::Settle(Link& link, ForwardAnswer answer, const QString& reason) {
    const std::int64_t now_ms = timing_.clock_ms();
    const ForwardEntry& entry = link.entry;
    const QString server = Name(link.server.name);
    std::optional<ArchiveError> error;
    switch (answer) {
        case ForwardAnswer::Accepted:
            ++forwarded_;
            if (link.failing) emit Event(server + QStringLiteral(" takes frames again"));
            link.failing = false;
            error = queue_.Remove(entry.id);
            break;
        case ForwardAnswer::Refused:
            emit Event(QStringLiteral("%1 refused the frame received %2 (%3); it is dropped")
                           .arg(server, ReceivedText(entry.received_ms), reason));
            error = queue_.Remove(entry.id);
            break;
        case ForwardAnswer::RetryLater: {
            const std::int64_t delay_ms = timing_.retry_delay_ms(entry.attempts + 1);
            emit Event(
                QStringLiteral("%1: %2; the frame received %3 is sent again in %4")
                    .arg(server, reason, ReceivedText(entry.received_ms), Seconds(delay_ms)));
            link.failing = true;
            error = queue_.Reschedule(entry.id, now_ms + delay_ms);
            break;
        }
    }
    // A final answer that could not be recorded is recorded before anything else is sent; an
    // entry to be sent again keeps its lease and goes when the lease runs out.
    if (error && answer != ForwardAnswer::RetryLater) link.answered_id = entry.id;
    if (!ArchiveWorks(link, error)) return;
    if (answer != ForwardAnswer::RetryLater) SetWaiting(std::max<qint64>(waiting_ - 1, 0));
    TrySend(link);
}

void SidsForwarder::Upkeep() {
    if (!running_) return;
    auto dropped = queue_.DropOlderThan(timing_.clock_ms(), sharing_.max_age_days);
    if (!dropped) {
        emit Event(QString::fromStdString(dropped.Error().Message()));
    } else {
        // One line per server: after a long outage there may be thousands.
        std::map<std::string, std::pair<qint64, std::int64_t>> per_server;  // count, oldest
        for (const ForwardEntry& entry : *dropped) {
            auto [it, added] = per_server.try_emplace(entry.server, 0, entry.received_ms);
            ++it->second.first;
            it->second.second = std::min(it->second.second, entry.received_ms);
        }
        for (const auto& [server, count_oldest] : per_server) {
            emit Event(QStringLiteral("Dropped %1 for %2 received more than %3 ago, %4 %5")
                           .arg(Counted(count_oldest.first, QStringLiteral("frame")), Name(server),
                                Counted(sharing_.max_age_days, QStringLiteral("day")),
                                count_oldest.first == 1 ? QStringLiteral("at")
                                                        : QStringLiteral("the oldest"),
                                ReceivedText(count_oldest.second)));
        }
    }
    Wake();
}

void SidsForwarder::Recount() {
    auto counts = queue_.WaitingCounts();
    if (!counts) return;  // the next count will do; a failing archive is told by the sending
    qint64 waiting = 0;
    for (const ServerQueueCount& count : *counts) {
        for (const std::unique_ptr<Link>& link : links_) {
            if (link->server.name == count.server) waiting += count.waiting;
        }
    }
    SetWaiting(waiting);
}

void SidsForwarder::SetWaiting(qint64 waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    emit WaitingChanged(waiting_);
}

}  // namespace kestrin
