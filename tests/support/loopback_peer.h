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

// Peers of the listener on 127.0.0.1 as plain blocking sockets, so that the test's event loop
// runs only what is tested.
namespace kestrin::testing_support {

// A blocking TCP client socket on 127.0.0.1, closed when it goes.
class PlainPeer {
  public:
    explicit PlainPeer(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PlainPeer() { Close(); }
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    bool Connected() const { return connected_; }
    // Sends everything, blocking while the system's buffers are full.
    bool SendAll(const char* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd_, bytes, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    bool SendAll(const QByteArray& bytes) {
        return SendAll(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // What the other side has sent and the system holds for us (nothing is ever read).
    int BytesWaiting() const {
        char probe[1];
        const ssize_t waiting = ::recv(fd_, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
        return waiting > 0 ? static_cast<int>(waiting) : 0;
    }
    // An orderly close (FIN).
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // A reset (RST) instead of an orderly close, as a crashing peer's system sends.
    void Reset() {
        if (fd_ < 0) return;
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        Close();
    }

  private:
    int fd_;
    bool connected_ = false;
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
