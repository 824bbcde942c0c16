/*
 * Answers the station's web page and API over HTTP. WebServer builds an HttpDaemon with fixed
 * security header fields, a handler and a rate-limited error log, and each request passes through
 * Handle, which checks the Host name, method and body before Answer chooses between the API and a
 * fixed table of page files. The accepted host names are gathered once at construction from the
 * loopback names, the interfaces' addresses, the machine's host name and the configured names.
 * Start decodes the land map before the daemon exists, so the request threads only read it. Stop,
 * or the destructor, drops the daemon, after which Start may run again.
 */
#include "web/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "adsb/land_outline.h"
#include "model/ascii.h"
#include "model/file_io.h"
#include "settings/file_locations.h"

namespace kestrin {

namespace {

// Only the page's own scripts and styles; Leaflet and dygraphs style through the DOM, which
// this allows, and the map is drawn without images from elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Land: the page folder's world map, decoded once at the start and given as GeoJSON.
enum class Folder { Page, JavaScript, Land };

// One servable file: the exact path a request must match, the folder it is read from, its name
// below that folder and the Content-Type sent with it. For Folder::Land the file name is not read
// here; Start reads countries-110m.json from the page folder itself.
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
    {"/map/land.geojson", Folder::Land, "countries-110m.json", "application/geo+json"},
    {"/javascript/dygraphs/dygraph.min.js", Folder::JavaScript, "dygraphs/dygraph.min.js",
     "text/javascript; charset=utf-8"},
    {"/javascript/dygraphs/dygraph.min.css", Folder::JavaScript, "dygraphs/dygraph.min.css",
     "text/css; charset=utf-8"},
    {"/javascript/leaflet/leaflet.js", Folder::JavaScript, "leaflet/leaflet.js",
     "text/javascript; charset=utf-8"},
    {"/javascript/leaflet/leaflet.css", Folder::JavaScript, "leaflet/leaflet.css",
     "text/css; charset=utf-8"},
}};

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Folds only ASCII A to Z, whatever the locale, so host names compare the same everywhere.
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

// A name as Host fields give it: lower case, without the root's dot, IPv6 in brackets.
std::string HostName(std::string_view name) {
    // Example: " Station.Local. " becomes "station.local", and "fe80::1" becomes "[fe80::1]"; a
    // name already in brackets keeps them as they are.
    std::string host = Lowered(TrimBlanks(name));
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    while (host.ends_with('.')) host.pop_back();
    return host;
}

// The server's messages as lines of the station's log: the same message at most once in
// ten seconds, so that a flood of refused connections does not flood the log too.
class RareLog {
  public:
    explicit RareLog(std::function<void(std::string_view)> log) : log_(std::move(log)) {}

    // With no callback set, every call does nothing.
    void operator()(std::string_view text) {
        if (!log_) return;
        const auto now = std::chrono::steady_clock::now();
        {
            const std::lock_guard lock(mutex_);
            // Past 64 remembered messages the whole memory is dropped. This bounds its size, at
            // the cost of letting each message through once more.
            if (told_.size() > 64) told_.clear();
            auto [at, added] = told_.emplace(std::string(text), now);
            // Example: a message logged at 0 s is dropped at 4 s and logged again at 11 s. A
            // dropped call does not move the stored time, so the ten seconds count from the last
            // logged call.
            if (!added && now - at->second < std::chrono::seconds(10)) return;
            at->second = now;
        }
        // The callback runs outside the lock, so a slow log does not hold up other threads
        // checking their own messages.
        log_(text);
    }

  private:
    std::function<void(std::string_view)> log_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> told_;
};

}  // namespace

std::vector<std::string> DefaultHostNames() {
    std::vector<std::string> names{"localhost", "127.0.0.1", "[::1]"};
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
            // An interface without an address, or with a family other than IPv4 and IPv6, leaves
            // text empty and adds nothing.
            if (at->ifa_addr == nullptr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (at->ifa_addr->sa_family == AF_INET) {
                const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
                ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            } else if (at->ifa_addr->sa_family == AF_INET6) {
                const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
                ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
            }
            if (text[0] != '\0') names.push_back(HostName(text));
        }
        ::freeifaddrs(interfaces);
    }
    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps the name terminated even when it fills
    // the buffer.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        const std::string name = HostName(host);
        names.push_back(name);
        // Example: the host name "station" adds both "station" and "station.local".
        if (!name.ends_with(".local")) names.push_back(name + ".local");
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool IsHostNamed(std::string_view host_field, const std::vector<std::string>& names) {
    std::string_view host = TrimBlanks(host_field);
    // The port, if any, follows the last colon outside brackets.
    const std::size_t bracket = host.rfind(']');
    // Examples: "station:8736" has one colon outside brackets and loses the port. "[::1]:8080"
    // keeps "[::1]" because its last colon follows the bracket, and "[::1]" is kept whole. A bare
    // "::1" has several colons, so none is taken as a port, and HostName brackets it to "[::1]".
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos &&
        (bracket == std::string_view::npos ? host.find(':') == colon : colon > bracket)) {
        host = host.substr(0, colon);
    }
    // A field that is empty, or holds only a port, matches nothing.
    if (host.empty()) return false;
    const std::string name = HostName(host);
    // A linear search, so the list needs neither sorting nor uniqueness after the constructor
    // appends to it.
    return std::find(names.begin(), names.end(), name) != names.end();
}

WebServer::WebServer(WebServerOptions options, ApiSources sources)
    : options_(std::move(options)), sources_(std::move(sources)), host_names_(DefaultHostNames()) {
    for (const std::string& name : options_.hosts) {
        // Blank configured names are skipped. The others get the same normalising as Host fields,
        // so the two compare directly.
        if (!TrimBlanks(name).empty()) host_names_.push_back(HostName(name));
    }
    // A listening address of one interface is among them already; a wildcard names none.
    if (const std::string own = HostName(options_.address); own != "0.0.0.0" && own != "[::]") {
        // The address goes through HostName first, which is why the IPv6 wildcard is compared in
        // its bracketed form "[::]".
        host_names_.push_back(own);
    }
}

WebServer::~WebServer() {
    Stop();
}

WebReply WebServer::Answer(std::string_view path, const QueryItems& query) const {
    // Every path under /api/ goes to the API, whatever the page table holds.
    if (path.starts_with("/api/")) return AnswerApi(path, query, sources_);
    for (const PageFile& file : kPageFiles) {
        if (file.path != path) continue;
        // The land map is served from memory filled by Start. It is empty when the page folder had
        // no readable or parsable map.
        if (file.folder == Folder::Land) {
            if (land_geojson_.empty())
                return ErrorReply(404, "this file of the page is not installed");
            return {200, std::string(file.content_type), land_geojson_};
        }
        const std::string& folder =
            file.folder == Folder::Page ? options_.page_folder : options_.javascript_folder;
        std::string contents;
        // A true result of ReadWholeFile is taken as failure here, as Start also reads it. An
        // unset folder and an unreadable file both give 404. The path read comes only from the
        // table, never from the request.
        if (folder.empty() || ReadWholeFile(folder + "/" + std::string(file.file), contents)) {
            return ErrorReply(404, "this file of the page is not installed");
        }
        return {200, std::string(file.content_type), std::move(contents)};
    }
    // Any path outside the table ends here, whatever dots or encoded parts it holds.
    return ErrorReply(404, "no such page");
}

// The checks run in a fixed order, so a request with a wrong Host gets 421 before its method or
// body is looked at.
WebReply WebServer::Handle(const HttpRequest& request) const {
    // A client of HTTP/1.0 may send no Host; a browser always does.
    if (!request.host && request.version != "HTTP/1.0") {
        return ErrorReply(400, "a request of HTTP/1.1 names its Host");
    }
    // Example: with the default names, a Host of "other.example:8736" is refused with 421 even
    // though the connection reached this machine.
    if (request.host && !IsHostNamed(*request.host, host_names_)) {
        return ErrorReply(421,
                          "this station does not answer to that host name; HTTP_HOSTS or "
                          "--http-hosts adds names");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return ErrorReply(405, "this station's web page only reads: use GET or HEAD");
    }
    // A body the daemon refused and a body it read both give 413.
    if (request.body_refused || !request.body.empty()) {
        return ErrorReply(413, "a request to this station carries no body");
    }
    // A target that does not start with a slash, such as "*", is refused before Answer sees it.
    if (!request.path.starts_with('/')) return ErrorReply(400, "the request's target is no path");
    return Answer(request.path, request.query);
}

std::optional<std::string> WebServer::Start() {
    // A second Start while already serving does nothing and reports success.
    if (http_) return std::nullopt;
    // land_geojson_ is filled before the daemon and its threads exist, so Handle and Answer only
    // ever read it.
    land_geojson_.clear();
    std::string topology_text;
    if (!options_.page_folder.empty() &&
        !ReadWholeFile(options_.page_folder + "/countries-110m.json", topology_text)) {
        // Without the map the page still shows the reports over the sea.
        if (const std::optional<Topology> topology = ParseTopology(topology_text)) {
            land_geojson_ = ObjectGeoJson(*topology, "land");
        }
    }
    // The handler captures this, so the WebServer must outlive the daemon; Stop and the destructor
    // drop the daemon first. The RareLog sits behind a shared_ptr, so every copy of the logging
    // function shares one memory of recent messages.
    http_ = std::make_unique<HttpDaemon>(
        options_.limits,
        HttpDaemon::Fields{
            {"Content-Security-Policy", kContentSecurityPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cache-Control", "no-store"},
        },
        [this](const HttpRequest& request) { return Handle(request); },
        [log = std::make_shared<RareLog>(options_.log_error)](std::string_view text) {
            (*log)(text);
        });
    if (std::optional<std::string> error = http_->Start(options_.address, options_.port)) {
        // A failed bind leaves http_ empty, so Port gives 0 and a later Start tries again.
        http_.reset();
        return error;
    }
    return std::nullopt;
}

void WebServer::Stop() {
    http_.reset();
}

int WebServer::Port() const {
    return http_ ? http_->Port() : 0;
}

// Only index.html is checked. The first folder holding it wins, so a web folder beside the program
// is preferred over the installed one.
std::string LocatePageFolder(const std::string& program_folder) {
    for (const std::string& folder :
         {program_folder + "/web", InstalledDataFolder(program_folder) + "/web"}) {
        if (IsFile(folder + "/index.html")) return folder;
    }
    return {};
}

}  // namespace kestrin
