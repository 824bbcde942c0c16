#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <vector>

// A KISS TCP server in the test, on 127.0.0.1 and the test's own thread: the test decides
// when it sends which bytes to every connected client, and when it goes away.
namespace kestrin::testing_support {

class KissServer : public QObject {
  public:
    KissServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                peer->setParent(this);
                peers_.emplace_back(peer);
                ++connections_;
            }
        });
    }

    bool Listen(quint16 port = 0) {
        if (!server_.listen(QHostAddress::LocalHost, port)) return false;
        port_ = server_.serverPort();
        return true;
    }
    quint16 Port() const { return port_; }
    int Connections() const { return connections_; }
    int Connected() const {
        int connected = 0;
        for (const QPointer<QTcpSocket>& peer : peers_) {
            if (peer && peer->state() == QAbstractSocket::ConnectedState) ++connected;
        }
        return connected;
    }

    void Send(const QByteArray& bytes) {
        for (const QPointer<QTcpSocket>& peer : peers_) {
            if (peer && peer->state() == QAbstractSocket::ConnectedState) peer->write(bytes);
        }
    }
    // Stops listening and closes every connection in order, after what was written.
    void GoAway() {
        server_.close();
        for (const QPointer<QTcpSocket>& peer : peers_) {
            if (peer) peer->disconnectFromHost();
        }
        peers_.clear();
    }

  private:
    QTcpServer server_;
    quint16 port_ = 0;
    std::vector<QPointer<QTcpSocket>> peers_;
    int connections_ = 0;
};

}  // namespace kestrin::testing_support
