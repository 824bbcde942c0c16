/*
 * FakeSidsServer takes connections from its QTcpServer, keeps a QPointer to each socket and a byte
 * buffer per socket, and on each readyRead parses as many complete requests as that buffer holds.
 * Each parsed request is appended to the log before the test's Answerer is asked for a status, so
 * the answerer gets the request's 1-based number. A nonzero status is written back at once or from
 * a single-shot timer, and SidsRequest decodes the form body that the stored frame is taken from.
 * Listen must succeed before Url and Name carry a real port.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <map>
#include <vector>

// A telemetry server in the test, on 127.0.0.1 and the test's own thread: it reads HTTP/1.1
// requests (keeping connections open, as clients expect), answers each as the test says, and
// records every request, and separately the frames it stored (those it answered 2xx).
namespace kestrin::testing_support {

// A repeated header name keeps only its last value, since each line is assigned into the map by
// name.
struct SidsRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    // The form's fields in their order, decoded.
    QList<std::pair<QByteArray, QByteArray>> Fields() const {
        // Splits on '&', then at the first '='; a pair without '=' gets the whole pair as its name
        // and an empty value. Names are not decoded. '+' becomes a space before percent-decoding,
        // so an encoded %2B stays a plus. An empty body still yields one field, with an empty name
        // and value.
        QList<std::pair<QByteArray, QByteArray>> fields;
        for (const QByteArray& pair : body.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            QByteArray name = pair.left(equals);
            QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
            value.replace('+', ' ');
            fields.append({name, QByteArray::fromPercentEncoding(value)});
        }
        return fields;
    }
    // An absent name gives an empty array, the same as a field that is present but empty; the body
    // is decoded again on every call.
    QByteArray Field(const QByteArray& name) const {
        for (const auto& [field, value] : Fields()) {
            if (field == name) return value;
        }
        return {};
    }
};

class FakeSidsServer : public QObject {
  public:
    // How a request is answered: an HTTP status after `delay_ms`, or never (status 0).
    struct Answer {
        // The default answer is 200 at once, which counts the frame as stored.
        int status = 200;
        int delay_ms = 0;
    };
    using Answerer = std::function<Answer(const SidsRequest& request, int request_number)>;

    FakeSidsServer() {
        // Connections are accepted on the event loop of the thread that owns the server, so the
        // test must run events for anything to happen.
        connect(&server_, &QTcpServer::newConnection, this, &FakeSidsServer::Accept);
    }

    // Port 0 lets the system choose a free port; port_ keeps the one actually bound, which Url and
    // Name use.
    bool Listen(quint16 port = 0) {
        if (!server_.listen(QHostAddress::LocalHost, port)) return false;
        port_ = server_.serverPort();
        return true;
    }
    // Gone: no longer listening, every connection closed.
    void GoAway() {
        server_.close();
        // Sockets that were already deleted are null QPointers and are skipped; abort drops unsent
        // bytes instead of flushing them.
        for (const QPointer<QTcpSocket>& peer : peers_) {
            if (peer) peer->abort();
        }
        peers_.clear();
    }
    quint16 Port() const { return port_; }
    QString Url(const QString& user_info = {}) const {
        const QString user = user_info.isEmpty() ? QString() : user_info + QLatin1Char('@');
        return QStringLiteral("http://") + user + QStringLiteral("127.0.0.1:") +
               QString::number(port_) + QStringLiteral("/sids");
    }
    // The name the queue knows the server by.
    std::string Name() const {
        return QStringLiteral("http://127.0.0.1:%1/sids").arg(port_).toStdString();
    }

    void SetAnswerer(Answerer answerer) { answerer_ = std::move(answerer); }

    const std::vector<SidsRequest>& Requests() const { return requests_; }
    // The frames answered 2xx, in the order answered.
    const std::vector<QByteArray>& StoredFrames() const { return stored_; }

  private:
    void Accept() {
        // Loops because one newConnection signal can stand for several pending connections.
        // Parenting each socket to the server ties its life to the server unless it disconnects
        // first.
        while (QTcpSocket* peer = server_.nextPendingConnection()) {
            peer->setParent(this);
            peers_.emplace_back(peer);
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] { Read(peer); });
            connect(peer, &QTcpSocket::disconnected, this, [this, peer] {
                buffers_.erase(peer);
                peer->deleteLater();
            });
        }
    }

    void Read(QTcpSocket* peer) {
        // operator[] creates an empty buffer on a peer's first bytes; a partial request stays here
        // until a later readyRead completes it and is then parsed from the start again.
        QByteArray& buffer = buffers_[peer];
        buffer += peer->readAll();
        // Handles every complete request in the buffer, so pipelined requests that arrive in one
        // read are each logged and answered in order.
        for (;;) {
            const qsizetype head_end = buffer.indexOf("\r\n\r\n");
            if (head_end < 0) return;
            SidsRequest request;
            // Splitting on '\n' and trimming each line removes the '\r' of each CRLF.
            const QList<QByteArray> lines = buffer.left(head_end).split('\n');
            const QList<QByteArray> request_line = lines.front().trimmed().split(' ');
            request.method = request_line.value(0);
            request.path = request_line.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                request.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
            }
            // A missing or unparsable content-length reads as 0, which gives an empty body.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            // For example, a head ending at offset 100 with content-length 20 needs 124 buffered
            // bytes; with fewer, the loop returns and waits for more.
            if (buffer.size() < head_end + 4 + length) return;
            request.body = buffer.mid(head_end + 4, length);
            buffer.remove(0, head_end + 4 + length);
            requests_.push_back(request);
            // The request is logged before the answerer is asked, so the number passed is its
            // 1-based position in Requests().
            const Answer answer = answerer_(request, static_cast<int>(requests_.size()));
            if (answer.status == 0) continue;  // never answered
            // The QPointer lets a delayed answer see that the socket was deleted in the meantime.
            QPointer<QTcpSocket> target(peer);
            const QByteArray frame = request.Field("frame");
            auto respond = [this, target, answer, frame] {
                // A frame counts as stored only when its answer is actually written to a
                // still-connected socket, so a peer that is gone before a delayed answer stores
                // nothing.
                if (!target || target->state() != QAbstractSocket::ConnectedState) return;
                if (answer.status >= 200 && answer.status <= 299) stored_.push_back(frame);
                target->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                              " Test\r\nContent-Length: 2\r\n\r\nok");
            };
            if (answer.delay_ms > 0) {
                // The timer's context is the server, so the answer is not sent if the server is
                // destroyed first.
                QTimer::singleShot(answer.delay_ms, this, respond);
            } else {
                respond();
            }
        }
    }

    QTcpServer server_;
    quint16 port_ = 0;
    std::vector<QPointer<QTcpSocket>> peers_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    // Until SetAnswerer is called, every request gets Answer{}, that is 200 with no delay.
    Answerer answerer_ = [](const SidsRequest&, int) { return Answer{}; };
    std::vector<SidsRequest> requests_;
    std::vector<QByteArray> stored_;
};

}  // namespace kestrin::testing_support
