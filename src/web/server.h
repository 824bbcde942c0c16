#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/api.h"
#include "web/http_daemon.h"

namespace kestrin {

// Chosen clear of the ports radio programs commonly take (the KISS and AGW ports 8001 and
// 8000, rigctld's 4532, rotctld's 4533, the SDR servers' 1234, 5555 and 8073 is OpenWebRX's).
inline constexpr int kDefaultHttpPort = 8736;
inline constexpr std::string_view kDefaultHttpAddress = "127.0.0.1";

struct WebServerOptions {
    std::string address = std::string(kDefaultHttpAddress);
    int port = kDefaultHttpPort;  // 0: any free port (tests)
    // index.html, app.js, style.css and the map's countries-110m.json, whose land the page
    // gets as GeoJSON.
    std::string page_folder;
    // Debian's JavaScript libraries: dygraphs/ and leaflet/.
    std::string javascript_folder = "/usr/share/javascript";
    // So that clients can cost the station a few threads and little memory only.
    HttpLimits limits;
    // Names the page answers to besides its own (HTTP_HOSTS, --http-hosts): a reverse
    // proxy's or a DNS name. A request with another Host gets 421, so that a web site cannot
    // read the page through a name of its own that it points at this machine.
    std::vector<std::string> hosts;
    // What goes wrong in the server, as it goes wrong; called on the server's threads.
    std::function<void(std::string_view text)> log_error;
};

// The station's web page and its API, on threads of its own: a request, a slow client or an
// archive read never runs on the thread that takes the beacons. It answers GET and HEAD only.
class WebServer {
  public:
    WebServer(WebServerOptions options, ApiSources sources);
    ~WebServer();

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts serving; the reason when the address cannot be bound.
    std::optional<std::string> Start();
    void Stop();
    int Port() const;

    // The reply to a GET of a page file or of the API, as the server sends it, without a socket.
    WebReply Answer(std::string_view path, const QueryItems& query) const;

  private:
    WebReply Handle(const HttpRequest& request) const;

    WebServerOptions options_;
    ApiSources sources_;
    std::vector<std::string> host_names_;  // lower case, IPv6 literals in brackets
    std::string land_geojson_;             // empty when the page folder has no map
    std::unique_ptr<HttpDaemon> http_;
};

// The names a station answers to by default: the loopback names, the IP literals of this
// machine's interfaces (IPv6 ones in brackets), its host name with and without ".local".
std::vector<std::string> DefaultHostNames();

// Whether a Host field ("name", "name:port", "[v6]:port") names one of `names`.
bool IsHostNamed(std::string_view host_field, const std::vector<std::string>& names);

// The page's folder: "web" beside the program (a build tree or a portable copy), else the
// installed data folder's; empty when neither holds the page.
std::string LocatePageFolder(const std::string& program_folder);

}  // namespace kestrin
