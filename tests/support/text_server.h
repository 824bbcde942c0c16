/*
 * TextServer is given its status and body with Answer, which should be called before requests
 * arrive. Each readyRead on any connection appends to one shared buffer. Once a header end is
 * seen, the request line is recorded, the buffer is cleared, and the current status and body are
 * written back with a matching Content-Length. Request bodies are not waited for.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <utility>

namespace kestrin::testing_support {

// A web server on 127.0.0.1 that answers every request with one status and body, and keeps
// the request lines it saw.
class TextServer : public QObject {
  public:
    TextServer() {
        // Sockets are parented to the server, so they live until it is destroyed.
        connect(&listener_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = listener_.nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] { Read(peer); });
            }
        });
    }
    bool Listen() { return listener_.listen(QHostAddress::LocalHost); }
    QUrl Url() const {
        // Only the port varies; serverPort gives 0 before Listen succeeds.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/gp.php?CATNR=99901&FORMAT=TLE")
                        .arg(listener_.serverPort()));
    }
    void Answer(int status, QByteArray body) {
        status_ = status;
        body_ = std::move(body);
    }
    const QList<QByteArray>& RequestLines() const { return request_lines_; }

  private:
    void Read(QTcpSocket* peer) {
        buffer_ += peer->readAll();
        const qsizetype head_end = buffer_.indexOf("\r\n\r\n");
        if (head_end < 0) return;
        // Everything before the first CRLF, which is the request line.
        request_lines_.append(buffer_.left(buffer_.indexOf("\r\n")));
        // Clearing also discards any bytes after the header end, such as a body or a second
        // request that came in the same read.
        buffer_.clear();
        peer->write("HTTP/1.1 " + QByteArray::number(status_) +
                    " Test\r\nContent-Type: "
                    "text/plain\r\nContent-Length: " +
                    QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
    }

    QTcpServer listener_;
    QByteArray buffer_;
    int status_ = 200;
    QByteArray body_;
    QList<QByteArray> request_lines_;
};

}  // namespace kestrin::testing_support
