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

// Enough of an answer's body to quote its start.
constexpr qint64 kAnswerStartBytes = 512;

int TimerMs(std::int64_t ms) {
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
}

}  // namespace

// A server's answer, kept until the archive has recorded what it means.
struct SidsForwarder::Answer {
    ForwardEntry entry;
    ForwardAnswer meaning = ForwardAnswer::RetryLater;
    std::optional<int> status;  // none for a timeout or no network
    QString reason;             // "404 Not Found", "no answer within 10 s", ...
    QString start;              // the start of the answer's body
};

struct SidsForwarder::Link {
    SidsServer server;
    QUrl target;               // the URL without the user and password
    QByteArray authorization;  // the header's value; empty without a user and password
    QPointer<QNetworkReply> reply;
    ForwardEntry entry;  // the one on its way
    bool timed_out = false;
    QTimer timeout;
    // Until the oldest entry is due, the queue's holder may be gone, or the archive is asked
    // again.
    std::unique_ptr<ClientWait> wait;
    bool waiting = false;
    bool holds_queue = false;  // the last claim leased the server's queue to this sender
    int archive_failures = 0;
    ServerStanding standing;
    // The last answer, when the archive failed to record it: recorded before anything else
    // is sent.
    std::optional<Answer> unsettled;
};

SidsForwarder::SidsForwarder(Archive& archive, SharingSettings sharing, QString sender,
                             QObject* parent)
    : SidsForwarder(archive, std::move(sharing), std::move(sender), Timing(), parent) {}

SidsForwarder::SidsForwarder(Archive& archive, SharingSettings sharing, QString sender,
                             Timing timing, QObject* parent)
    : QObject(parent),
      queue_(archive, ForwardQueue::DefaultSenderCheck(), timing.retry_delay_ms),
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
        Link& ref = *link;
        link->wait = timing_.make_wait([this, &ref] {
            ref.waiting = false;
            TrySend(ref);
        });
        connect(&link->timeout, &QTimer::timeout, this, [&ref] {
            if (!ref.reply) return;
            ref.timed_out = true;
            ref.reply->abort();  // finishes the reply, and so settles the entry
        });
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
                             Counted(sharing_.max_age_days, QStringLiteral("day"))),
                    Level::Warning);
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
        StopWaiting(*link);
        link->timeout.stop();
        // Whoever sends next starts afresh: the frames held back as refused go again.
        link->standing = ServerStanding();
        link->unsettled.reset();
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
        if (!link->reply && !link->waiting) TrySend(*link, true);
    }
}

bool SidsForwarder::ArchiveWorks(Link& link, const std::optional<ArchiveError>& error) {
    if (!error) {
        if (link.archive_failures > 0) {
            emit Event(QStringLiteral("The archive works again; frames go to %1 again")
                           .arg(Name(link.server.name)),
                       Level::Info);
        }
        link.archive_failures = 0;
        return true;
    }
    const std::int64_t delay_ms = timing_.retry_delay_ms(++link.archive_failures);
    // Said once: the wait grows to minutes, and the reason seldom changes.
    if (link.archive_failures == 1) {
        emit Event(QStringLiteral("%1; no frames go to %2 until it works again")
                       .arg(QString::fromStdString(error->Message()))
                       .arg(Name(link.server.name)),
                   Level::Error);
    }
    WaitFor(link, delay_ms);
    return false;
}

void SidsForwarder::WaitFor(Link& link, std::int64_t ms) {
    link.waiting = true;
    link.wait->Start(TimerMs(ms));
}

void SidsForwarder::StopWaiting(Link& link) {
    link.wait->Stop();
    link.waiting = false;
}

void SidsForwarder::TrySend(Link& link, bool just_counted) {
    if (!running_ || link.reply) return;
    StopWaiting(link);
    if (link.unsettled && !Settle(link)) return;
    const std::int64_t now_ms = timing_.clock_ms();
    auto claim = queue_.ClaimOldest(link.server.name, sender_.toStdString(), now_ms,
                                    timing_.lease_ms, link.standing);
    if (!ArchiveWorks(link, claim ? std::nullopt : std::optional(claim.Error()))) return;
    link.holds_queue = claim->entry.has_value();
    if (!claim->taken_from.empty()) {
        emit Event(QStringLiteral("Took the queue of %1 back from %2, which is gone")
                       .arg(Name(link.server.name), QString::fromStdString(claim->taken_from)),
                   Level::Info);
    }
    if (claim->entry) {
        Send(link, std::move(*claim->entry));
    } else if (claim->due_ms) {
        WaitFor(link, *claim->due_ms - now_ms);
    } else if (claim->busy_until_ms) {
        // The holder sends what this one queued too; asked again in a while, in case it goes,
        // and the count of what waits follows the holder's sending meanwhile.
        if (!just_counted) Recount();
        WaitFor(link, std::min(*claim->busy_until_ms - now_ms, timing_.busy_poll_ms));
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
    Answer answer;
    answer.status = status;
    answer.meaning = ClassifyAnswer(status);
    if (link.timed_out) {
        answer.reason = QStringLiteral("no answer within ") + Seconds(timing_.timeout_ms);
    } else if (status) {
        answer.reason = QString::number(*status) + QLatin1Char(' ') +
                        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QByteArray location = reply->rawHeader("Location");
        if (*status >= 300 && *status <= 399 && !location.isEmpty()) {
            answer.reason +=
                QStringLiteral(", moved to ") + WithoutCredentials(location.toStdString()).c_str();
        }
        const QByteArray body = reply->read(kAnswerStartBytes);
        answer.start = QString::fromStdString(AnswerStart(body.toStdString()));
    } else {
        answer.reason = reply->errorString();
    }
    answer.entry = std::move(link.entry);
    link.unsettled = std::move(answer);
    TrySend(link);
}

bool SidsForwarder::Settle(Link& link) {
    const Answer& answer = *link.unsettled;
    auto settled = queue_.Settle(link.standing, answer.entry, answer.meaning,
                                 answer.reason.toStdString(), timing_.clock_ms());
    if (!ArchiveWorks(link, settled ? std::nullopt : std::optional(settled.Error()))) return false;
    const QString server = Name(link.server.name);
    for (const ServerStanding::Refusal& refusal : settled->dropped) {
        emit Event(QStringLiteral("%1 refused the frame received %2 (%3); it is dropped")
                       .arg(server, ReceivedText(refusal.entry.received_ms),
                            QString::fromStdString(refusal.answer)),
                   Level::Warning);
    }
    if (answer.meaning == ForwardAnswer::Accepted) {
        ++forwarded_;
        if (settled->recovered)
            emit Event(server + QStringLiteral(" takes frames again"), Level::Info);
    } else if (settled->refuses_all_now) {
        TellRefusingAll(link, answer);
    } else if (answer.meaning == ForwardAnswer::RetryLater && settled->retry_in_ms) {
        emit Event(QStringLiteral("%1: %2; the frame received %3 is sent again in %4")
                       .arg(server, answer.reason, ReceivedText(answer.entry.received_ms),
                            Seconds(*settled->retry_in_ms)),
                   Level::Warning);
    }
    if (settled->removed > 0) SetWaiting(std::max<qint64>(waiting_ - settled->removed, 0));
    link.unsettled.reset();
    return true;
}

void SidsForwarder::TellRefusingAll(const Link& link, const Answer& answer) {
    qint64 waiting = 0;
    if (auto counts = queue_.WaitingCounts()) {
        for (const ServerQueueCount& count : *counts) {
            if (count.server == link.server.name) waiting = count.waiting;
        }
    }
    // An account the server does not know, or may not send, is in the URL's user and password.
    const bool account = answer.status == 401 || answer.status == 403;
    emit Event(QStringLiteral("%1 answers %2 to every frame (\"%3\"): check %4; %5 %6")
                   .arg(Name(link.server.name), answer.reason, answer.start,
                        account ? QStringLiteral("the user and password in SIDS_URL")
                                : QStringLiteral("SIDS_URL"),
                        Counted(waiting, QStringLiteral("frame")),
                        waiting == 1 ? QStringLiteral("waits") : QStringLiteral("wait")),
               Level::Warning);
}

void SidsForwarder::Upkeep() {
    if (!running_) return;
    auto dropped = queue_.DropOlderThan(timing_.clock_ms(), sharing_.max_age_days);
    if (!dropped) {
        emit Event(QString::fromStdString(dropped.Error().Message()), Level::Error);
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
                                ReceivedText(count_oldest.second)),
                       Level::Warning);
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
