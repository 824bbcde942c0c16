#include "web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>

#include "model/file_io.h"
#include "settings/file_locations.h"

namespace kestrin {

namespace {

// Only the page's own scripts and styles; Leaflet and dygraphs style through the DOM, which
// this allows, and the map is drawn without images from elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

enum class Folder { Page, JavaScript };

struct PageFile {
    std::string_view path;  // as requested
    Folder folder;
    std::string_view file;  // below the folder
    std::string_view content_type;
};

// Every file the server gives: a request names one of these or gets 404, so no path it is
// sent can reach any other file.
constexpr std::array<PageFile, 9> kPageFiles{{
    {"/", Folder::Page, "index.html", "text/html; charset=utf-8"},
    {"/index.html", Folder::Page, "index.html", "text/html; charset=utf-8"},
    {"/app.js", Folder::Page, "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", Folder::Page, "style.css", "text/css; charset=utf-8"},
    {"/map/countries-110m.json", Folder::Page, "countries-110m.json", "application/json"},
    {"/javascript/dygraphs/dygraph.min.js", Folder::JavaScript, "dygraphs/dygraph.min.js",
     "text/javascript; charset=utf-8"},
    {"/javascript/dygraphs/dygraph.min.css", Folder::JavaScript, "dygraphs/dygraph.min.css",
     "text/css; charset=utf-8"},
    {"/javascript/leaflet/leaflet.js", Folder::JavaScript, "leaflet/leaflet.js",
     "text/javascript; charset=utf-8"},
    {"/javascript/leaflet/leaflet.css", Folder::JavaScript, "leaflet/leaflet.css",
     "text/css; charset=utf-8"},
}};

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

struct WebServer::Http {
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;  // listen_after_bind returned
};

WebServer::WebServer(WebServerOptions options, ApiSources sources)
    : options_(std::move(options)), sources_(std::move(sources)) {}

WebServer::~WebServer() {
    Stop();
}

WebReply WebServer::Answer(std::string_view path, const QueryItems& query) const {
    if (path.starts_with("/api/")) return AnswerApi(path, query, sources_);
    for (const PageFile& file : kPageFiles) {
        if (file.path != path) continue;
        const std::string& folder =
            file.folder == Folder::Page ? options_.page_folder : options_.javascript_folder;
        std::string contents;
        if (folder.empty() || ReadWholeFile(folder + "/" + std::string(file.file), contents)) {
            return ErrorReply(404, "this file of the page is not installed");
        }
        return {200, std::string(file.content_type), std::move(contents)};
    }
    return ErrorReply(404, "no such page");
}

std::optional<std::string> WebServer::Start() {
    if (http_) return std::nullopt;
    http_ = std::make_unique<Http>();
    httplib::Server& server = http_->server;
    const std::size_t threads = static_cast<std::size_t>(std::max(1, options_.threads));
    // httplib takes the pool and deletes it when it stops.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // httplib's default adds SO_REUSEPORT, with which a second station would share the port
    // unnoticed instead of being told that it is taken.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(options_.most_body_bytes);
    server.set_read_timeout(options_.read_timeout);
    server.set_write_timeout(options_.write_timeout);
    server.set_keep_alive_timeout(options_.keep_alive_timeout.count());
    server.set_keep_alive_max_count(options_.keep_alive_most_requests);
    server.set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    });
    const auto send = [](httplib::Response& response, const WebReply& reply) {
        response.status = reply.status;
        response.set_content(reply.body, reply.content_type.c_str());
    };
    // Everything but a read, and any request with a body, is refused before the body is read,
    // and the connection closed after the answer, so the unread body is never read at all: a
    // provider that gives the answer and then fails makes httplib drop the connection.
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            const bool read = request.method == "GET" || request.method == "HEAD";
            const std::string length = request.get_header_value("Content-Length");
            const bool body =
                (!length.empty() && length != "0") || request.has_header("Transfer-Encoding");
            if (read && !body) return httplib::Server::HandlerResponse::Unhandled;
            const WebReply reply =
                !read ? ErrorReply(405, "this station's web page only reads: use GET or HEAD")
                      : ErrorReply(413, "a request to this station carries no body");
            response.status = reply.status;
            if (!read) response.set_header("Allow", "GET, HEAD");
            response.set_header("Connection", "close");
            response.set_content_provider(
                reply.body.size(), reply.content_type.c_str(),
                [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    sink.write(body.data() + offset, body.size() - offset);
                    return false;
                });
            return httplib::Server::HandlerResponse::Handled;
        });
    server.Get(".*", [this, send](const httplib::Request& request, httplib::Response& response) {
        const QueryItems query(request.params.begin(), request.params.end());
        send(response, Answer(request.path, query));
    });
    server.set_exception_handler(
        [send](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            send(response, ErrorReply(500, "the request failed inside the station"));
        });

    if (options_.port == 0) {
        port_ = server.bind_to_any_port(options_.address);
        if (port_ <= 0) {
            http_.reset();
            return "the web page cannot listen on " + options_.address;
        }
    } else {
        if (!server.bind_to_port(options_.address, options_.port)) {
            http_.reset();
            return "the web page cannot listen on " + options_.address + ":" +
                   std::to_string(options_.port) + " (is the port taken?)";
        }
        port_ = options_.port;
    }
    thread_ = std::thread([http = http_.get()] {
        http->server.listen_after_bind();
        const std::lock_guard lock(http->mutex);
        http->ended = true;
        http->ended_changed.notify_all();
    });
    return std::nullopt;
}

void WebServer::Stop() {
    if (!http_) return;
    // stop() does nothing before the thread has begun to listen, so it is asked again until
    // the listening has ended.
    std::unique_lock lock(http_->mutex);
    while (!http_->ended) {
        http_->server.stop();
        http_->ended_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    http_.reset();
}

std::string LocatePageFolder(const std::string& program_folder) {
    for (const std::string& folder :
         {program_folder + "/web", InstalledDataFolder(program_folder) + "/web"}) {
        if (IsFile(folder + "/index.html")) return folder;
    }
    return {};
}

}  // namespace kestrin
