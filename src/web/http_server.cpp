/*
 * Serves GET and HEAD requests over HTTP/1.1 and 1.0 with one waiter thread and a pool of worker
 * threads. The waiter polls the listening socket, two eventfds and every connection that awaits
 * (more of) a request head. It reads bytes until TakeRequest yields a whole head or a refusal,
 * then queues the connection with it as a Job under mutex_. A worker parses the head, calls the
 * handler, writes the answer, answers any pipelined requests already received, and gives the
 * connection back through given_back_ and an eventfd. Because a Connection moves between threads
 * by unique_ptr, only its current holder touches it.
 */
#include "web/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "model/ascii.h"

namespace kestrin {

// One accepted socket, owned by a unique_ptr that passes between the waiter and the workers; being
// non-copyable, it closes its socket exactly once when destroyed.
struct HttpServer::Connection {
    explicit Connection(int socket) : socket(socket) {}
    ~Connection() { ::close(socket); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int socket;
    // Bytes read but not yet taken as a request; after a pipelined request is taken, the rest
    // stays here for the next one.
    std::string received;  // of requests not answered yet
    // When the waiter closes the connection: keep-alive timeout while idle, read timeout once a
    // request has begun.
    Clock::time_point deadline;
    // Counted against the per-connection request bound in Answer.
    int answered = 0;
    bool done = false;  // to be closed when given back
};

namespace {

// What the answer needs of a request's head.
struct Request {
    // Content-Length is still that of the body, since AnswerHead sizes it from the reply before
    // the body is dropped.
    bool head_only = false;  // HEAD: the fields of the GET answer without its body
    std::string path;        // decoded
    QueryItems query;
    bool keep_alive = true;
    // Non-zero means `why` is the error text and the handler is not called.
    int refusal = 0;  // an HTTP status instead of an answer
    std::string why;
};

// Every refusal closes the connection, because the rest of a bad request's bytes cannot be trusted
// to start a new one.
Request Refused(int status, std::string why) {
    Request request;
    request.refusal = status;
    request.why = std::move(why);
    request.keep_alive = false;
    return request;
}

// Where the head of the first request in `bytes` ends (after its empty line), if it has.
std::optional<std::size_t> HeadEnd(std::string_view bytes) {
    // The first line is the request line, so only an empty line found after it (from > 0) ends the
    // head. For "GET / HTTP/1.1\r\n\r\n" the first '\n' is at 15, then the line from 16 to 17 is
    // "\r", and 18, the whole length, is returned.
    std::size_t from = 0;
    while (true) {
        const std::size_t line_end = bytes.find('\n', from);
        if (line_end == std::string_view::npos) return std::nullopt;
        const std::string_view line = bytes.substr(from, line_end - from);
        if (from > 0 && (line.empty() || line == "\r")) return line_end + 1;
        from = line_end + 1;
    }
}

// A client may send empty lines before a request.
void DropLeadingEmptyLines(std::string& bytes) {
    // Both bare "\n" and "\r\n" are dropped; all-empty input is cleared entirely.
    const std::size_t start = bytes.find_first_not_of("\r\n");
    bytes.erase(0, start == std::string::npos ? bytes.size() : start);
}

// A request taken from the bytes received: its head, or its refusal when it is too long.
struct PendingRequest {
    // Includes the terminating empty line, which ReadHead stops at.
    std::string head;  // the request line and header fields, up to the empty line
    int refusal = 0;   // a status to answer with instead, the connection closed after it
    std::string why;
};

// Takes the next request out of `received`; nothing while it has not come whole.
std::optional<PendingRequest> TakeRequest(std::string& received, std::size_t most_bytes) {
    DropLeadingEmptyLines(received);
    const std::optional<std::size_t> end = HeadEnd(received);
    PendingRequest request;
    // A whole head within the bound is cut off; any bytes after it stay for the next request.
    if (end && *end <= most_bytes) {
        request.head = received.substr(0, *end);
        received.erase(0, *end);
        return request;
    }
    // Too short to judge yet: wait for more bytes.
    if (!end && received.size() <= most_bytes) return std::nullopt;
    // Past the bound: with a '\n' already seen the request line fit, so the fields are too long
    // (431); without one, the request line itself is (414). With a bound of 8192, 8193 bytes and
    // no newline give 414. The bytes are left in place, since the connection closes after the
    // refusal.
    const bool line_ended = received.find('\n') != std::string::npos;
    request.refusal = line_ended ? 431 : 414;
    request.why =
        (line_ended ? "the request's header is longer than " : "the request line is longer than ") +
        std::to_string(most_bytes) + " bytes";
    return request;
}

std::string_view WithoutCarriageReturn(std::string_view line) {
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// Matches comma-separated tokens case-insensitively after trimming, so "Keep-Alive, Upgrade" holds
// "keep-alive".
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (EqualsIgnoringAsciiCase(TrimBlanks(list.substr(0, comma)), token)) return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
}

// Splits on '&' and then on the first '='; empty items from "a=1&&b" are skipped, and an item
// without '=' gets an empty value.
QueryItems ReadQuery(std::string_view text) {
    QueryItems query;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        std::string item(text.substr(0, amp));
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (item.empty()) continue;
        // Done before percent-decoding, so "%2B" still decodes to a plus while a literal '+'
        // becomes a blank.
        std::replace(item.begin(), item.end(), '+', ' ');
        const std::size_t equals = item.find('=');
        query.emplace(PercentDecoded(std::string_view(item).substr(0, equals)),
                      equals == std::string::npos
                          ? std::string()
                          : PercentDecoded(std::string_view(item).substr(equals + 1)));
    }
    return query;
}

Request ReadHead(std::string_view head) {
    const std::size_t first_end = head.find('\n');
    const std::string_view line = WithoutCarriageReturn(head.substr(0, first_end));
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 =
        space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    // Exactly two spaces are required: a missing target or a third word both give 400.
    if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) {
        return Refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    const std::string_view method = line.substr(0, space1);
    std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
    // The absolute form, as sent to a proxy: what matters is the path after the host.
    if (const std::size_t scheme = target.find("://");
        !target.starts_with('/') && scheme != std::string_view::npos) {
        const std::size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    const std::string_view version = line.substr(space2 + 1);
    if (!version.starts_with("HTTP/")) {
        return Refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    // Any other "HTTP/" version is well formed but not served, hence 505 and not 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return Refused(505, "this station answers HTTP/1.1 and HTTP/1.0 only");
    }

    Request request;
    // HTTP/1.1 keeps the connection open by default and 1.0 closes it; the Connection field below
    // may turn either way.
    request.keep_alive = version == "HTTP/1.1";
    bool body = false;
    std::string_view fields = head.substr(first_end + 1);
    // Field syntax is checked before the method, so a malformed head gets 400 even when its method
    // would give 405.
    while (!fields.empty()) {
        const std::size_t end = fields.find('\n');
        const std::string_view field = WithoutCarriageReturn(fields.substr(0, end));
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
        if (field.empty()) break;
        const std::size_t colon = field.find(':');
        // A name with a blank (or a line folded onto the one before) is how requests are
        // smuggled past proxies, so it is refused, not guessed at.
        if (colon == 0 || colon == std::string_view::npos ||
            field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
            return Refused(400, "a header field of the request is not NAME: VALUE");
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = TrimBlanks(field.substr(colon + 1));
        // Any value other than exactly "0", even "00", counts as a body.
        if (EqualsIgnoringAsciiCase(name, "Content-Length")) body = body || value != "0";
        if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding")) body = true;
        if (EqualsIgnoringAsciiCase(name, "Connection")) {
            if (HasToken(value, "close")) request.keep_alive = false;
            // Checked after "close", so a field listing both tokens keeps the connection open.
            if (HasToken(value, "keep-alive")) request.keep_alive = true;
        }
    }

    if (method != "GET" && method != "HEAD") {
        return Refused(405, "this station's web page only reads: use GET or HEAD");
    }
    // Its body is never read: the connection ends with the answer.
    if (body) return Refused(413, "a request to this station carries no body");
    if (!target.starts_with('/')) return Refused(400, "the request's target is no path");
    request.head_only = method == "HEAD";
    const std::size_t question = target.find('?');
    request.path = PercentDecoded(target.substr(0, question));
    // The path is split at the first '?' before decoding, so an encoded "%3F" stays part of the
    // path.
    if (question != std::string_view::npos) request.query = ReadQuery(target.substr(question + 1));
    return request;
}

constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

std::string_view ReasonPhrase(int status) {
    for (const auto& [known, phrase] : kReasonPhrases) {
        if (known == status) return phrase;
    }
    // Any status missing from the table still yields a valid status line.
    return "Unknown";
}

std::string AnswerHead(const WebReply& reply, bool keep_alive, const HttpServer::Fields& fields) {
    // Always answers as HTTP/1.1, even to a 1.0 client, as the protocol allows.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += ReasonPhrase(reply.status);
    head += "\r\n";
    const auto add = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    if (!reply.content_type.empty()) add("Content-Type", reply.content_type);
    // Sent even when the body is empty, so a kept-alive client knows where the answer ends.
    add("Content-Length", std::to_string(reply.body.size()));
    add("Connection", keep_alive ? "keep-alive" : "close");
    if (reply.status == 405) add("Allow", "GET, HEAD");
    // The configured fields come last and are added as given, even when one repeats a name already
    // written.
    for (const auto& [name, value] : fields) add(name, value);
    head += "\r\n";
    return head;
}

int Milliseconds(std::chrono::steady_clock::duration duration) {
    // Rounded up so a wait of 0.2 ms polls for 1 ms instead of 0, which would spin. Clamped to one
    // minute and to zero for deadlines already passed, so the int cannot overflow.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60000));
}

// Adds one to the eventfd counter, making it readable until drained; stop_event_ is never drained,
// so once signalled it stays readable for every poll that watches it.
void Signal(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

// Without EFD_SEMAPHORE one read resets the counter to zero, clearing any number of signals at
// once.
void Drain(int event) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(event, &count, sizeof count);
}

}  // namespace

// What a worker needs: the connection, now owned by the job, and the head taken from it, or the
// refusal to send instead.
struct HttpServer::Job {
    std::unique_ptr<Connection> connection;
    PendingRequest request;
};

HttpServer::HttpServer(HttpLimits limits, Fields fields, Handler handler)
    : limits_(limits), fields_(std::move(fields)), handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
    Stop();
}

std::optional<std::string> HttpServer::Start(const std::string& address, int port) {
    // Already listening: a second Start does nothing.
    if (listener_ >= 0) return std::nullopt;
    const std::string where =
        "the web page cannot listen on " + address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error =
            ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        return where + ": " + ::gai_strerror(error);
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    int error = 0;
    // Tries each resolved address in turn until one binds and listens; `error` keeps the errno of
    // the last failure for the message.
    for (const addrinfo* candidate = found; candidate && listener_ < 0;
         candidate = candidate->ai_next) {
        const int socket =
            ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     candidate->ai_protocol);
        if (socket < 0) {
            error = errno;
            continue;
        }
        // Not SO_REUSEPORT: a second station must be told that the port is taken.
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(socket, candidate->ai_addr, candidate->ai_addrlen) == 0 &&
            ::listen(socket, SOMAXCONN) == 0) {
            listener_ = socket;
        } else {
            error = errno;
            ::close(socket);
        }
    }
    if (listener_ < 0) {
        return where + (error == EADDRINUSE ? std::string(" (is the port taken?)")
                                            : ": " + std::string(std::strerror(error)));
    }
    // With port 0 the kernel picked the port, so the real one is read back from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

    stop_event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    given_back_event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_event_ < 0 || given_back_event_ < 0) {
        const std::string why = std::strerror(errno);
        // Also closes the listener, so a later Start can try again.
        CloseDescriptors();
        return where + ": " + why;
    }
    stopping_ = false;
    waiter_ = std::thread([this] { WaitForRequests(); });
    // At least one worker, even when the configured count is zero or negative.
    for (int n = 0; n < std::max(1, limits_.threads); ++n) {
        workers_.emplace_back([this] { Work(); });
    }
    return std::nullopt;
}

void HttpServer::Stop() {
    if (listener_ < 0) return;
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex so a worker between its predicate check and its wait cannot miss it.
        stopping_ = true;
    }
    job_added_.notify_all();
    // Wakes the waiter's poll and any worker blocked in Write, which also polls stop_event_.
    Signal(stop_event_);
    waiter_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Queued jobs and given-back connections are destroyed here, closing their sockets; the
    // waiter's own list went with its thread.
    jobs_.clear();
    given_back_.clear();
    CloseDescriptors();
}

void HttpServer::CloseDescriptors() {
    for (int* descriptor : {&listener_, &stop_event_, &given_back_event_}) {
        if (*descriptor >= 0) ::close(*descriptor);
        *descriptor = -1;
    }
}

void HttpServer::WaitForRequests() {
    std::vector<std::unique_ptr<Connection>> waiting;  // for (more of) a request
    std::vector<pollfd> polled;
    Clock::time_point accept_again;  // after the process ran out of file descriptors
    while (true) {
        {
            const std::lock_guard lock(mutex_);
            for (std::unique_ptr<Connection>& connection : given_back_) {
                // A connection marked done is only counted out here, and destroyed, and so closed,
                // by the clear() below; the count is changed only on this thread.
                if (connection->done) {
                    --open_connections_;
                    continue;
                }
                connection->deadline =
                    Clock::now() + (connection->received.empty() ? limits_.keep_alive_timeout
                                                                 : limits_.read_timeout);
                waiting.push_back(std::move(connection));
            }
            given_back_.clear();
        }

        // A request that is not whole by its deadline is refused; an idle connection closed.
        Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        // Walked backwards so erasing entry i does not shift the entries still to be visited.
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (waiting[i]->deadline > now) {
                next = std::min(next, waiting[i]->deadline);
                continue;
            }
            if (!waiting[i]->received.empty()) {
                // The 408 is written by a worker, so the waiter never blocks on a slow client.
                Refuse(std::move(waiting[i]), 408, "the request did not come whole in time");
            } else {
                --open_connections_;
            }
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        }

        polled.clear();
        polled.push_back({stop_event_, POLLIN, 0});
        polled.push_back({given_back_event_, POLLIN, 0});
        // At the bound, new connections wait in the kernel's queue.
        const bool accepting = open_connections_ < limits_.most_connections && now >= accept_again;
        // A negative descriptor makes poll ignore that entry while keeping the indices fixed: 0
        // stop, 1 given back, 2 listener, 3+i waiting[i].
        polled.push_back({accepting ? listener_ : -1, POLLIN, 0});
        // When paused by a descriptor shortage, wake in time to try accepting again; at the
        // connection bound a given-back connection wakes the poll instead.
        if (!accepting && now < accept_again) next = std::min(next, accept_again);
        for (const auto& connection : waiting) polled.push_back({connection->socket, POLLIN, 0});
        const int timeout = next == Clock::time_point::max() ? -1 : Milliseconds(next - now);
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;

        // Stop signalled: returning destroys every waiting connection.
        if (polled[0].revents) break;
        if (polled[1].revents) Drain(given_back_event_);
        // Reads must come before accepting: new connections appended to `waiting` have no entry in
        // `polled`, so indexing them here would run past its end.
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (polled[3 + i].revents && !ReadRequest(waiting[i])) {
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (polled[2].revents) {
            // Accepts until the bound or until accept4 fails, normally with EAGAIN once the
            // backlog is empty.
            while (open_connections_ < limits_.most_connections) {
                const int socket =
                    ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (socket < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // Out of descriptors or memory: stop polling the listener for 100 ms
                        // rather than spin on it.
                        accept_again = Clock::now() + std::chrono::milliseconds(100);
                    }
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;
                }
                const int yes = 1;
                ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                ++open_connections_;
                waiting.push_back(std::make_unique<Connection>(socket));
                waiting.back()->deadline = Clock::now() + limits_.keep_alive_timeout;
            }
        }
    }
}

// True keeps the connection waiting for more bytes; false means it was closed or handed to a
// worker, and the caller erases its now empty entry.
bool HttpServer::ReadRequest(std::unique_ptr<Connection>& connection) {
    char buffer[4096];
    while (true) {
        // One byte past the bound shows that a request passes it.
        const std::size_t room = limits_.most_head_bytes + 1 - connection->received.size();
        const ssize_t n = ::recv(connection->socket, buffer, std::min(sizeof buffer, room), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Zero bytes means the client closed; destroying the connection on erase closes the
        // socket.
        if (n <= 0) {
            --open_connections_;
            return false;
        }
        if (connection->received.empty()) {
            // The first bytes of a request switch the idle keep-alive deadline to the read
            // timeout.
            connection->deadline = Clock::now() + limits_.read_timeout;
        }
        connection->received.append(buffer, static_cast<std::size_t>(n));
        if (std::optional<PendingRequest> request =
                TakeRequest(connection->received, limits_.most_head_bytes)) {
            // Once the connection moves into the job, this thread must not touch it again.
            Hand({std::move(connection), std::move(*request)});
            return false;
        }
    }
}

// Turns a refusal into a job so the error answer is written on a worker thread.
void HttpServer::Refuse(std::unique_ptr<Connection> connection, int status, std::string_view text) {
    Hand({std::move(connection), PendingRequest{{}, status, std::string(text)}});
}

void HttpServer::Hand(Job job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::make_unique<Job>(std::move(job)));
    }
    job_added_.notify_one();
}

void HttpServer::Work() {
    while (true) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            // stopping_ is checked first, so queued jobs are dropped on Stop instead of answered.
            job_added_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Answer(*job);
        // Given back even when done, so the waiter counts it out and closes it.
        GiveBack(std::move(job->connection));
    }
}

// Loops to answer pipelined requests already received without waiting on the waiter thread again.
void HttpServer::Answer(Job& job) {
    Connection& connection = *job.connection;
    while (true) {
        const Request request = job.request.refusal ? Refused(job.request.refusal, job.request.why)
                                                    : ReadHead(job.request.head);
        WebReply reply;
        if (request.refusal) {
            reply = ErrorReply(request.refusal, request.why);
        } else {
            try {
                // Any exception from the handler becomes a 500 rather than ending the worker
                // thread.
                reply = handler_(request.path, request.query);
            } catch (...) {
                reply = ErrorReply(500, "the request failed inside the station");
            }
        }
        ++connection.answered;
        // Once the per-connection bound is reached the answer says close: with a bound of 100, the
        // 100th answer ends the connection.
        const bool keep_alive =
            request.keep_alive && connection.answered < limits_.keep_alive_most_requests;
        std::string bytes = AnswerHead(reply, keep_alive, fields_);
        if (!request.head_only) bytes += reply.body;
        if (!Write(connection.socket, bytes) || !keep_alive) {
            connection.done = true;
            return;
        }
        // A request sent along with this one is answered at once.
        std::optional<PendingRequest> next =
            TakeRequest(connection.received, limits_.most_head_bytes);
        // No whole request left: the connection goes back to the waiter to await more bytes.
        if (!next) return;
        job.request = std::move(*next);
    }
}

bool HttpServer::Write(int socket, std::string_view bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // A client that takes nothing for the whole timeout, or a stop, ends the answer.
        pollfd polled[] = {{socket, POLLOUT, 0}, {stop_event_, POLLIN, 0}};
        // Each wait is bounded by the write timeout, capped at one minute by Milliseconds; a
        // timeout, a stop or an error on the socket all fail the write.
        const int ready = ::poll(polled, 2, Milliseconds(limits_.write_timeout));
        if (ready <= 0 || polled[1].revents || !(polled[0].revents & POLLOUT)) return false;
    }
    return true;
}

void HttpServer::GiveBack(std::unique_ptr<Connection> connection) {
    {
        const std::lock_guard lock(mutex_);
        given_back_.push_back(std::move(connection));
    }
    // Wakes the waiter's poll so it picks the connection up without waiting for a deadline.
    Signal(given_back_event_);
}

}  // namespace kestrin
