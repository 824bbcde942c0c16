#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "web/api.h"

namespace kestrin {

struct HttpLimits {
    int threads = 4;  // that compute and write answers
    int most_connections = 256;
    // A request line and its header fields; a request that goes on is refused unread.
    std::size_t most_head_bytes = 16 * 1024;
    std::chrono::milliseconds read_timeout{5000};  // from a request's first byte to its end
    std::chrono::milliseconds write_timeout{5000};
    std::chrono::milliseconds keep_alive_timeout{5000};  // between requests
    int keep_alive_most_requests = 100;
};

// An HTTP/1.1 server that only reads: GET and HEAD, without bodies. It is built so that
// a client costs it a bounded share and never more: one thread waits on every connection and
// reads each request only up to its bound; a whole request goes to one of a few threads, which
// compute its answer and write it. An idle or slow client costs a socket and a small buffer,
// never a thread; a request that is too long is refused before more of it is read.
class HttpServer {
  public:
    // The answer to a GET of `path` (decoded) with its decoded query; called on several
    // threads at once.
    using Handler = std::function<WebReply(std::string_view path, const QueryItems& query)>;
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // `fields` go into every answer.
    HttpServer(HttpLimits limits, Fields fields, Handler handler);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds (port 0: any free port) and starts serving; the reason when it cannot listen.
    std::optional<std::string> Start(const std::string& address, int port);
    // Ends every connection and joins the threads; an answer being written is cut off.
    void Stop();
    int Port() const { return port_; }

  private:
    struct Connection;
    struct Job;
    using Clock = std::chrono::steady_clock;

    void CloseDescriptors();
    void WaitForRequests();
    void AcceptConnections(std::vector<std::unique_ptr<Connection>>& waiting);
    // False when the connection is done with: closed, failed, or handed to a worker.
    bool ReadRequest(std::unique_ptr<Connection>& connection);
    void Refuse(std::unique_ptr<Connection> connection, int status, std::string_view text);
    void Hand(Job job);

    void Work();
    void Answer(Job& job);
    bool Write(int socket, std::string_view bytes) const;
    void GiveBack(std::unique_ptr<Connection> connection);

    const HttpLimits limits_;
    const Fields fields_;
    const Handler handler_;
    int port_ = 0;
    int listener_ = -1;
    // Written once by Stop and never read: every thread's poll sees it.
    int stop_event_ = -1;
    // Tells the waiting thread that connections came back from the workers.
    int given_back_event_ = -1;

    std::mutex mutex_;
    std::condition_variable job_added_;
    std::deque<std::unique_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<Connection>> given_back_;
    bool stopping_ = false;

    // Waiting, queued and being answered; counted by the waiting thread alone.
    int open_connections_ = 0;

    std::thread waiter_;
    std::vector<std::thread> workers_;
};

}  // namespace kestrin
