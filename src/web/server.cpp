#include "web/server.h"

#include <array>
#include <filesystem>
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
    http_ = std::make_unique<HttpServer>(
        options_.limits,
        HttpServer::Fields{
            {"Content-Security-Policy", kContentSecurityPolicy},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cache-Control", "no-store"},
        },
        [this](std::string_view path, const QueryItems& query) { return Answer(path, query); });
    if (std::optional<std::string> error = http_->Start(options_.address, options_.port)) {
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

std::string LocatePageFolder(const std::string& program_folder) {
    for (const std::string& folder :
         {program_folder + "/web", InstalledDataFolder(program_folder) + "/web"}) {
        if (IsFile(folder + "/index.html")) return folder;
    }
    return {};
}

}  // namespace kestrin
