#include "web/http_daemon.h"

#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "model/ascii.h"

namespace kestrin {

namespace {

using Clock = std::chrono::steady_clock;

// A connection as the head watch sees it. The library closes its socket only after telling
// that it closed it, and the watch shuts sockets down under the same lock, so it never
// touches a descriptor that was given to another connection.
struct Watched {
    int socket = -1;
    Clock::time_point deadline = Clock::time_point::max();  // for a whole request head
};

// One request while its body comes.
struct Exchange {
    HttpRequest request;
};

// A streamed body, handed to the library a piece at a time.
struct StreamSource {
    BodyWriter writer;
    std::string pending;
    std::size_t offset = 0;
    bool done = false;
};

ssize_t ReadStream(void* cls, std::uint64_t /*position*/, char* buffer, std::size_t most) {
    StreamSource& source = *static_cast<StreamSource*>(cls);
    try {
        while (source.offset == source.pending.size()) {
            if (source.done) return MHD_CONTENT_READER_END_OF_STREAM;
            source.pending.clear();
            source.offset = 0;
            source.done = !source.writer(source.pending);
        }
    } catch (...) {
        // The head went out already: the client sees the answer cut off.
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const std::size_t n = std::min(most, source.pending.size() - source.offset);
    std::memcpy(buffer, source.pending.data() + source.offset, n);
    source.offset += n;
    return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) {
    delete static_cast<StreamSource*>(cls);
    // A long answer's pieces and track points were freed into the arena of the thread that
    // wrote them, which keeps them: without giving them back, eight whole-archive answers
    // leave the station tens of megabytes larger each time.
    ::malloc_trim(0);
}

// The library's own decoding is left out: the path and the query are decoded here, "+" as
// a blank in the query only, and an invalid escape kept as it is.
std::size_t KeepEscapes(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    return std::strlen(text);
}

MHD_Result AddQueryItem(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
    QueryItems& query = *static_cast<QueryItems*>(cls);
    const auto decoded = [](const char* text) {
        std::string item = text == nullptr ? std::string() : std::string(text);
        std::replace(item.begin(), item.end(), '+', ' ');
        return PercentDecoded(item);
    };
    if (key != nullptr && key[0] != '\0') query.emplace(decoded(key), decoded(value));
    return MHD_YES;
}

const char* HeaderValue(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// The request as far as its head tells; an absolute target ("http://host/path"), as sent to
// a proxy, names the host the client means.
HttpRequest ReadHead(MHD_Connection* connection, const char* url, const char* method,
                     const char* version) {
    HttpRequest request;
    request.method = method;
    request.version = version;
    std::string_view target = url;
    if (const std::size_t scheme = target.find("://");
        !target.starts_with('/') && scheme != std::string_view::npos) {
        const std::size_t slash = target.find('/', scheme + 3);
        request.host = std::string(target.substr(scheme + 3, slash - scheme - 3));
        target = slash == std::string_view::npos ? "/" : target.substr(slash);
    } else if (const char* host = HeaderValue(connection, MHD_HTTP_HEADER_HOST)) {
        request.host = host;
    }
    // A target that is no path ("*") keeps its text, so the handler can refuse it.
    request.path = target.starts_with('/') ? PercentDecoded(target) : std::string(target);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddQueryItem, &request.query);
    return request;
}

// The body's announced size; none for a chunked one, 0 for none.
std::optional<std::uint64_t> AnnouncedBody(MHD_Connection* connection) {
    if (HeaderValue(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) return std::nullopt;
    const char* length = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length == nullptr) return 0;
    std::uint64_t size = 0;
    const std::string_view text = length;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return size;
}

}  // namespace

struct HttpDaemon::State {
    HttpLimits limits;
    Fields fields;
    Handler handler;
    Logger logger;
    MHD_Daemon* daemon = nullptr;
    int port = 0;
    std::string address;
    HttpDaemon::HealthCheck health_check;

    // Guards the daemon while the health thread may replace it.
    std::mutex daemon_mutex;
    std::condition_variable health_changed;
    bool health_stopping = false;
    std::atomic<int> restarts{0};
    std::thread health;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::unordered_set<Watched*> watched;
    std::thread watch;

    Watched* WatchedOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info == nullptr ? nullptr : static_cast<Watched*>(info->socket_context);
    }

    void SetDeadline(MHD_Connection* connection, Clock::time_point deadline) {
        Watched* watched_connection = WatchedOf(connection);
        if (watched_connection == nullptr) return;
        {
            const std::lock_guard lock(mutex);
            watched_connection->deadline = deadline;
        }
        changed.notify_one();
    }

    // Shuts down the connections whose head is late; the library then closes them.
    void WatchHeads() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (Watched* connection : watched) {
                if (connection->deadline <= now) {
                    ::shutdown(connection->socket, SHUT_RDWR);
                    connection->deadline = Clock::time_point::max();
                } else {
                    next = std::min(next, connection->deadline);
                }
            }
            if (next == Clock::time_point::max()) {
                changed.wait(lock);
            } else {
                changed.wait_until(lock, next);
            }
        }
    }

    MHD_Result Answer(MHD_Connection* connection, const Exchange& exchange, bool close) {
        WebReply reply;
        try {
            reply = handler(exchange.request);
        } catch (...) {
            reply = ErrorReply(500, "the request failed inside the station");
        }
        MHD_Response* response = nullptr;
        if (reply.stream) {
            auto source = std::make_unique<StreamSource>();
            source->writer = std::move(reply.stream);
            response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, ReadStream,
                                                         source.get(), FreeStream);
            if (response != nullptr) source.release();
        } else {
            response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (response == nullptr) return MHD_NO;
        if (!reply.content_type.empty()) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    reply.content_type.c_str());
        }
        if (reply.status == 405)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        // A body left unread ends the connection with the answer.
        if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        for (const auto& [name, value] : fields) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned int>(reply.status), response);
        MHD_destroy_response(response);
        return queued;
    }
};

namespace {

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload_data, std::size_t* upload_size,
                  void** request_context) {
    HttpDaemon::State& state = *static_cast<HttpDaemon::State*>(cls);
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (exchange == nullptr) {
        // The head is whole: its deadline is over until this answer ends.
        state.SetDeadline(connection, Clock::time_point::max());
        exchange = new Exchange;
        exchange->request = ReadHead(connection, url, method, version);
        *request_context = exchange;
        const std::optional<std::uint64_t> announced = AnnouncedBody(connection);
        if (announced && *announced == 0) return MHD_YES;  // answered on the next call
        // Refused before a byte of it is read.
        if (state.limits.most_body_bytes == 0 ||
            (announced && *announced > state.limits.most_body_bytes)) {
            exchange->request.body_refused = true;
            return state.Answer(connection, *exchange, true);
        }
        return MHD_YES;
    }
    if (*upload_size > 0) {
        if (exchange->request.body.size() + *upload_size > state.limits.most_body_bytes) {
            // A chunked body that grows past the bound: no answer can go out in the middle of
            // it, so the connection ends.
            return MHD_NO;
        }
        exchange->request.body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (exchange->request.body_refused) return MHD_YES;  // answered already
    return state.Answer(connection, *exchange, false);
}

void Completed(void* cls, MHD_Connection* connection, void** request_context,
               MHD_RequestTerminationCode /*why*/) {
    HttpDaemon::State& state = *static_cast<HttpDaemon::State*>(cls);
    delete static_cast<Exchange*>(*request_context);
    *request_context = nullptr;
    state.SetDeadline(connection, Clock::now() + state.limits.head_timeout);
}

void Connected(void* cls, MHD_Connection* connection, void** socket_context,
               MHD_ConnectionNotificationCode code) {
    HttpDaemon::State& state = *static_cast<HttpDaemon::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return;
        auto* watched = new Watched{info->connect_fd, Clock::now() + state.limits.head_timeout};
        *socket_context = watched;
        {
            const std::lock_guard lock(state.mutex);
            state.watched.insert(watched);
        }
        state.changed.notify_one();
        return;
    }
    auto* watched = static_cast<Watched*>(*socket_context);
    if (watched == nullptr) return;
    {
        const std::lock_guard lock(state.mutex);
        state.watched.erase(watched);
    }
    delete watched;
    *socket_context = nullptr;
}

void LogLibrary(void* cls, const char* format, va_list arguments) {
    const HttpDaemon::State& state = *static_cast<const HttpDaemon::State*>(cls);
    char text[512];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length <= 0 || !state.logger) return;
    std::string_view line(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
    while (line.ends_with('\n')) line.remove_suffix(1);
    state.logger(line);
}

// A listening socket on `address`:`port`, or the reason there is none.
int Listen(const std::string& address, int port, std::string& problem) {
    const std::string where =
        "the web page cannot listen on " + address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error =
            ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        problem = where + ": " + ::gai_strerror(error);
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    int error = 0;
    for (const addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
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
            return socket;
        }
        error = errno;
        ::close(socket);
    }
    problem = where + (error == EADDRINUSE ? std::string(" (is the port taken?)")
                                           : ": " + std::string(std::strerror(error)));
    return -1;
}

int BoundPort(int socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

HttpDaemon::HttpDaemon(HttpLimits limits, Fields fields, Handler handler, Logger logger)
    : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->fields = std::move(fields);
    state_->handler = std::move(handler);
    state_->logger = std::move(logger);
}

HttpDaemon::~HttpDaemon() {
    Stop();
}

namespace {

// The listening socket that the library serves, or -1.
int ListenerOf(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info =
        daemon == nullptr ? nullptr : MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_LISTEN_FD);
    return info == nullptr ? -1 : info->listen_fd;
}

std::optional<std::string> ListensStill(int listener) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (listener < 0 ||
        ::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
        return "its listening socket is gone";
    }
    if (listening == 0) return std::string("its listening socket no longer listens");
    return std::nullopt;
}

// Starts the library on a socket of its own; none when it cannot.
MHD_Daemon* StartDaemon(HttpDaemon::State& state, int listener) {
    const HttpLimits& limits = state.limits;
    // Strict: a field name with a blank, or a line folded onto the one before, is how
    // requests are smuggled past proxies, so such a request is refused, not guessed at.
    return MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, Access, &state,
        MHD_OPTION_EXTERNAL_LOGGER, LogLibrary, &state, MHD_OPTION_LISTEN_SOCKET, listener,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned int>(std::max(1, limits.threads)),
        MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned int>(std::max(1, limits.most_connections)),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        static_cast<unsigned int>(std::max(1, limits.most_connections_per_address)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned int>(std::max<std::int64_t>(1, limits.idle_timeout.count())),
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_UNESCAPE_CALLBACK, KeepEscapes, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, Completed, &state, MHD_OPTION_NOTIFY_CONNECTION, Connected,
        &state, MHD_OPTION_END);
}

void Tell(const HttpDaemon::State& state, const std::string& text) {
    if (state.logger) state.logger(text);
}

// Checks the server now and then; a failed one is told and the server started anew on the
// same port (its connections are lost; clients retry), as often as it takes.
void WatchHealth(HttpDaemon::State& state) {
    std::unique_lock lock(state.daemon_mutex);
    while (!state.health_stopping) {
        state.health_changed.wait_for(lock, state.limits.health_interval);
        if (state.health_stopping) break;
        std::optional<std::string> problem;
        if (state.daemon == nullptr) {
            problem = "it is not running";
        } else {
            try {
                problem = state.health_check ? state.health_check(ListenerOf(state.daemon))
                                             : ListensStill(ListenerOf(state.daemon));
            } catch (const std::exception& error) {
                problem = error.what();
            }
        }
        if (!problem) continue;
        if (state.daemon != nullptr) {
            MHD_stop_daemon(state.daemon);
            state.daemon = nullptr;
        }
        std::string why;
        const int listener = Listen(state.address, state.port, why);
        if (listener >= 0) {
            state.daemon = StartDaemon(state, listener);
            if (state.daemon == nullptr) {
                ::close(listener);
                why = "the library did not start";
            }
        }
        if (state.daemon != nullptr) state.restarts.fetch_add(1);
        Tell(state, "the server failed (" + *problem + ")" +
                        (state.daemon != nullptr ? "; restarted"
                                                 : "; the page is down, retrying: " + why));
    }
}

}  // namespace

std::optional<std::string> HttpDaemon::Start(const std::string& address, int port) {
    const std::lock_guard daemon_lock(state_->daemon_mutex);
    if (state_->daemon != nullptr) return std::nullopt;
    std::string problem;
    const int listener = Listen(address, port, problem);
    if (listener < 0) return problem;
    state_->stopping = false;
    state_->health_stopping = false;
    state_->watch = std::thread([state = state_.get()] { state->WatchHeads(); });
    state_->daemon = StartDaemon(*state_, listener);
    if (state_->daemon == nullptr) {
        ::close(listener);
        StopThreads();
        return "the web page cannot start its server on " + address + ":" + std::to_string(port);
    }
    state_->address = address;
    state_->port = BoundPort(listener);
    state_->health = std::thread([state = state_.get()] { WatchHealth(*state); });
    return std::nullopt;
}

void HttpDaemon::Stop() {
    if (state_->health.joinable()) {
        {
            const std::lock_guard lock(state_->daemon_mutex);
            state_->health_stopping = true;
        }
        state_->health_changed.notify_all();
        state_->health.join();
    }
    {
        const std::lock_guard lock(state_->daemon_mutex);
        if (state_->daemon != nullptr) {
            MHD_stop_daemon(state_->daemon);
            state_->daemon = nullptr;
        }
    }
    StopThreads();
    state_->port = 0;
}

void HttpDaemon::StopThreads() {
    if (state_->watch.joinable()) {
        {
            const std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        state_->watch.join();
    }
}

void HttpDaemon::SetHealthCheck(HealthCheck check) {
    state_->health_check = std::move(check);
}

int HttpDaemon::Restarts() const {
    return state_->restarts.load();
}

int HttpDaemon::Port() const {
    return state_->port;
}

}  // namespace kestrin
