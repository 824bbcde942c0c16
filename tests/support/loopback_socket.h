#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A blocking TCP client socket on 127.0.0.1, closed when it goes: a peer that sends and reads
// exactly what the test says, for tests with or without Qt.
namespace kestrin::testing_support {

class LoopbackSocket {
  public:
    explicit LoopbackSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool Connected() const { return connected_; }

    // Sends until all is sent or the other side stops taking it (blocking while the system's
    // buffers are full); gives how much went.
    std::size_t Send(std::string_view bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    bool SendAll(std::string_view bytes) const { return Send(bytes) == bytes.size(); }
    bool SendAll(const char* bytes, std::size_t size) const {
        return SendAll(std::string_view(bytes, size));
    }

    // What one read gives: up to 4096 bytes, empty at the end.
    std::string ReceiveSome() const {
        std::string text(4096, '\0');
        const ssize_t n = ::recv(fd_, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }
    // Everything up to the other side closing (or a failed read).
    std::string ReceiveUntilClosed() const {
        std::string all;
        for (std::string some = ReceiveSome(); !some.empty(); some = ReceiveSome()) all += some;
        return all;
    }
    // What the other side has sent and the system holds for us (nothing is ever read).
    int BytesWaiting() const {
        char probe[1];
        const ssize_t waiting = ::recv(fd_, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
        return waiting > 0 ? static_cast<int>(waiting) : 0;
    }

    // Sends and reads give up after `seconds`: a peer that stops without closing then fails
    // the test instead of hanging it.
    void LimitWaits(int seconds) const {
        const timeval patience{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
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

// A blocking client socket connected to 127.0.0.1:port from the loopback address `source`
// (127.0.0.2, ...), so that a bound on connections per address, which a flood from 127.0.0.1
// reaches, leaves it alone; -1 when there is none. The caller closes it.
inline int ConnectFrom(const char* source, int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

}  // namespace kestrin::testing_support
