#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/api.h"

namespace kestrin {

struct HttpLimits {
    // Threads that wait on connections and compute answers; each serves many connections.
    int threads = 4;
    // Over either bound a new connection is closed at once, not queued.
    int most_connections = 512;
    int most_connections_per_address = 128;
    // What one connection may hold: its request's head and the answer's buffer. A head
    // longer than about half of it is refused with 414 (request line) or 431 (fields).
    std::size_t connection_memory = 32 * 1024;
    // A connection on which nothing moves that long is closed, whether it reads or writes.
    std::chrono::seconds idle_timeout{30};
    // From the connection's start, or the end of its last answer, to a whole request head:
    // a client that trickles bytes or empty lines is closed however busy it looks.
    std::chrono::milliseconds head_timeout{10000};
    // A request body up to this size is read and handed over; a longer one is refused (413)
    // unread. 0: no request may carry one.
    std::size_t most_body_bytes = 0;
    // How often the server's health is checked; on a failure it is logged and the server
    // restarted on the same port.
    std::chrono::milliseconds health_interval{5000};
};

struct HttpRequest {
    std::string method;
    std::string version;  // "HTTP/1.1"
    std::string path;     // decoded
    QueryItems query;     // decoded, "+" a blank
    // The Host field, or the authority of an absolute target; none when the client sent none.
    std::optional<std::string> host;
    std::string body;  // up to HttpLimits::most_body_bytes
    // It announced a body over the bound, left unread: the answer ends the connection.
    bool body_refused = false;
};

// The station's HTTP server, over libmicrohttpd: its own threads, each waiting on many
// connections with epoll, so a slow or idle client costs a socket and a buffer, never a
// thread. The handler runs on those threads, several at once.
class HttpDaemon {
  public:
    using Handler = std::function<WebReply(const HttpRequest& request)>;
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // What the library reports as going wrong.
    using Logger = std::function<void(std::string_view text)>;
    // What is wrong with the server listening on `listener`, or none. The default asks
    // whether that socket still listens: the library's loop goes deaf when it does not.
    using HealthCheck = std::function<std::optional<std::string>(int listener)>;

    // `fields` go into every answer.
    HttpDaemon(HttpLimits limits, Fields fields, Handler handler, Logger logger);
    ~HttpDaemon();

    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Binds (port 0: any free port) and starts serving; the reason when it cannot listen.
    std::optional<std::string> Start(const std::string& address, int port);
    // Ends every connection and joins the threads; an answer being written is cut off.
    void Stop();
    int Port() const;
    // Replaces the default check; before Start.
    void SetHealthCheck(HealthCheck check);
    // Times the server was restarted after a failed check.
    int Restarts() const;

    struct State;

  private:
    void StopThreads();
    std::unique_ptr<State> state_;
};

}  // namespace kestrin
