#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

#include "support/loopback_socket.h"

// Peers of the listener on 127.0.0.1 as plain blocking sockets, so that the test's event loop
// runs only what is tested.
namespace kestrin::testing_support {

// A blocking TCP client socket on 127.0.0.1 that also sends a QByteArray.
class PlainPeer : public LoopbackSocket {
  public:
    explicit PlainPeer(quint16 port) : LoopbackSocket(port) {}
    using LoopbackSocket::SendAll;
    bool SendAll(const QByteArray& bytes) const {
        return SendAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
};

// A peer on its own thread that connects, sends bytes 0..total-1 of `stream` (a byte from
// its offset) as fast as the loopback takes them, and closes.
class FastPeer {
  public:
    FastPeer(quint16 port, qint64 total, std::function<char(qint64)> stream)
        : thread_([this, port, total, stream = std::move(stream)] {
              PlainPeer peer(port);
              if (!peer.Connected()) return;
              QByteArray block(256 * 1024, '\0');
              qint64 offset = 0;
              while (offset < total) {
                  const qint64 size = std::min<qint64>(block.size(), total - offset);
                  for (qint64 i = 0; i < size; ++i) block[i] = stream(offset + i);
                  if (!peer.SendAll(block.constData(), static_cast<std::size_t>(size))) return;
                  offset += size;
                  sent_ = offset;
              }
          }) {}
    ~FastPeer() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    qint64 Sent() const { return sent_; }

  private:
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

}  // namespace kestrin::testing_support
