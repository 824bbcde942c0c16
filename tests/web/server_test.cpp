#include "web/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_writer.h"
#include "model/catalogue.h"
#include "model/dates.h"
#include "support/file_test.h"
#include "support/loopback_socket.h"
#include "support/process_memory.h"

namespace kestrin {
namespace {

using testing_support::ConnectFrom;
using testing_support::FileTest;
using testing_support::LoopbackSocket;
using testing_support::ProcessStatusKb;
using testing_support::ResetPeakResident;

// The whole answer to `request` sent as it is, up to the server closing the connection.
std::string Exchange(int port, std::string_view request) {
    const LoopbackSocket client(port);
    if (!client.Connected() || !client.SendAll(request)) return {};
    return client.ReceiveUntilClosed();
}

struct Flood {
    std::size_t sent = 0;  // bytes the server's side took before it closed
    std::string answer;
};

// `start`, then `bytes` more of 'a' in 1 MiB pieces, as fast as the server takes them; then the
// answer up to the server closing the connection.
Flood SendFlood(int port, std::string_view start, std::size_t bytes) {
    Flood flood;
    const LoopbackSocket client(port);
    client.LimitWaits(30);
    if (!client.Connected() || !client.SendAll(start)) return flood;
    const std::string piece(1 << 20, 'a');
    while (flood.sent < bytes) {
        const std::size_t sent = client.Send(piece);
        flood.sent += sent;
        if (sent < piece.size()) break;
    }
    flood.answer = client.ReceiveUntilClosed();
    return flood;
}

int Count(std::string_view text, std::string_view part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

// A server over a page folder that sits beside a settings file with a password in it.
class ServerTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        std::filesystem::create_directories(folder_ / "share/web");
        std::filesystem::create_directories(folder_ / "javascript/dygraphs");
        std::filesystem::create_directories(folder_ / "javascript/leaflet");
        Write("conf.ini", "SIDS_URL = https://operator:s3cret@sids.example/\r\n");
        Write("share/conf.ini", "SIDS_URL = https://operator:s3cret@sids.example/\r\n");
        Write("share/web/conf.ini", "SIDS_URL = https://operator:s3cret@sids.example/\r\n");
        Write("share/web/index.html", "<!DOCTYPE html><title>page</title>");
        Write("share/web/app.js", "'use strict';");
        Write("share/web/style.css", "body {}");
        Write("share/web/countries-110m.json",
              R"({"type":"Topology","transform":{"scale":[0.5,0.5],"translate":[10,20]},)"
              R"("objects":{"land":{"type":"Polygon","arcs":[[0]]}},)"
              R"("arcs":[[[0,0],[1,0],[0,1],[-1,-1]]]})");
        Write("javascript/dygraphs/dygraph.min.js", "var Dygraph;");
        Write("javascript/dygraphs/dygraph.min.css", ".dygraph {}");
        Write("javascript/leaflet/leaflet.js", "var L;");
        Write("javascript/leaflet/leaflet.css", ".leaflet {}");
        archive_path_ = (folder_ / "archive.sqlite").string();
        auto archive = Archive::Open(archive_path_, OpenMode::ReadWrite);
        ASSERT_TRUE(archive);
        ArchiveWriter writer(**archive);
        FrameRecord record;
        record.Timestamp = DateTimeText(1797156000);
        ASSERT_FALSE(writer.Add(record, {}, "log.txt"));
        ASSERT_FALSE(writer.Flush());

        WebServerOptions options;
        options.port = 0;
        options.limits.head_timeout = std::chrono::seconds(1);
        options.page_folder = (folder_ / "share/web").string();
        options.javascript_folder = (folder_ / "javascript").string();
        ApiSources sources;
        sources.board = &board_;
        sources.archive_path = archive_path_;
        sources.clock_ms = [] { return std::int64_t{1797156000000}; };
        server_ = std::make_unique<WebServer>(options, sources);
        ASSERT_FALSE(server_->Start());
        ASSERT_GT(server_->Port(), 0);
    }

    void TearDown() override {
        server_.reset();
        FileTest::TearDown();
    }

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", server_->Port());
        client.set_read_timeout(10);
        return client;
    }

    std::string archive_path_;
    StationBoard board_;
    std::unique_ptr<WebServer> server_;
};

TEST_F(ServerTest, GivesThePageFilesWithThePolicyThatAllowsOnlyItsOwn) {
    struct Case {
        const char* path;
        const char* content_type;
        const char* body;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html><title>page</title>"},
        {"/index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>page</title>"},
        {"/app.js", "text/javascript; charset=utf-8", "'use strict';"},
        {"/style.css", "text/css; charset=utf-8", "body {}"},
        // The world map's land, decoded by the station.
        {"/map/land.geojson", "application/geo+json",
         R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon",)"
         R"("coordinates":[[[[10,20],[10.5,20],[10.5,20.5],[10,20]]]]}})"},
        {"/javascript/dygraphs/dygraph.min.js", "text/javascript; charset=utf-8", "var Dygraph;"},
        {"/javascript/leaflet/leaflet.css", "text/css; charset=utf-8", ".leaflet {}"},
    };
    httplib::Client client = Client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = client.Get(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->get_header_value("Content-Type"), c.content_type);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->get_header_value("Content-Security-Policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'");
        EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    const auto status = client.Get("/api/v1/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
    const auto head = client.Head("/api/v1/status");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
}

TEST_F(ServerTest, NoPathReachesAnotherFile) {
    const char* paths[] = {
        "/conf.ini",
        "/../conf.ini",
        "/%2e%2e/conf.ini",
        "/%2e%2e%2fconf.ini",
        "/..%2f..%2fconf.ini",
        "/map/../../conf.ini",
        "/javascript/../../conf.ini",
        "/javascript/dygraphs/..%2f..%2f..%2fconf.ini",
        "/index.html/../conf.ini",
        "//conf.ini",
        "/api/v1/../../conf.ini",
        "/web/conf.ini",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string answer = Exchange(server_->Port(), "GET " + std::string(path) +
                                                                 " HTTP/1.1\r\nHost: localhost\r\n"
                                                                 "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.1 400"))
            << answer;
        EXPECT_EQ(answer.find("s3cret"), std::string::npos);
    }
}

TEST_F(ServerTest, ChangesNothingForARequestThatIsNoRead) {
    const auto bytes_before = std::filesystem::file_size(archive_path_);
    const char* methods[] = {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        const std::string answer =
            Exchange(server_->Port(), std::string(method) +
                                          " /api/v1/status HTTP/1.1\r\nHost: localhost\r\n"
                                          "Content-Length: 2\r\n\r\n{}");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 405")) << answer;
        EXPECT_NE(answer.find("Allow: GET, HEAD"), std::string::npos);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    }
    auto archive = Archive::Open(archive_path_, OpenMode::ReadOnly);
    ASSERT_TRUE(archive);
    EXPECT_EQ(*(*archive)->CountBeacons({}), 1);
    EXPECT_EQ(std::filesystem::file_size(archive_path_), bytes_before);
}

TEST_F(ServerTest, RefusesABodyWithoutReadingItAndClosesTheConnection) {
    // The answer comes, and the connection ends, although 100 MB are announced and none sent:
    // Exchange reads until the server closes.
    const char* requests[] = {
        "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 104857600\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 104857600\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
    };
    const char* statuses[] = {"HTTP/1.1 405", "HTTP/1.1 413", "HTTP/1.1 413"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(requests[i]);
        const std::string answer = Exchange(server_->Port(), requests[i]);
        EXPECT_TRUE(answer.starts_with(statuses[i])) << answer;
    }
    const auto after = Client().Get("/api/v1/status");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, ReadsNoMoreOfALongRequestThanItsBound) {
    // 100 MB that never end a line, in the request line and in a header field.
    struct Case {
        const char* start;
        const char* status;
    };
    const Case cases[] = {
        {"GET /", "HTTP/1.1 414"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: ", "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ResetPeakResident();
        const std::int64_t peak_before = ProcessStatusKb("VmHWM");
        const Flood flood = SendFlood(server_->Port(), c.start, std::size_t{100} << 20);
        // The library's own refusal, whose body is its own short page.
        EXPECT_TRUE(flood.answer.starts_with(c.status)) << flood.answer.substr(0, 200);
        // Refused and closed after its bound: the rest was never read.
        EXPECT_LT(flood.sent, std::size_t{100} << 20);
        EXPECT_LT(ProcessStatusKb("VmHWM") - peak_before, 16 * 1024);
    }
    const auto after = Client().Get("/api/v1/status");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(ServerTest, AnswersEachRequestOfAConnectionInTurn) {
    // Three requests in one piece: each answered in order, HEAD without its body, and the
    // connection closed after the one that asks for it.
    const std::string answer =
        Exchange(server_->Port(),
                 "GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 "HEAD /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 "GET /app.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Count(answer, "HTTP/1.1 200 OK\r\n"), 3) << answer;
    EXPECT_EQ(Count(answer, "'use strict';"), 1) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n'use strict';")) << answer;
    EXPECT_LT(answer.find("body {}"), answer.find("Content-Type: text/javascript"));
    EXPECT_EQ(Count(answer, "Connection: close"), 1);
}

TEST_F(ServerTest, AnswersOrRefusesWhatItIsSent) {
    struct Case {
        const char* request;
        const char* status;  // "": closed without an answer
    };
    const Case cases[] = {
        // What browsers and proxies send.
        {"GET /app.js HTTP/1.0\r\n\r\n", "HTTP/1.1 200"},
        {"\r\nGET /app.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200"},
        {"GET /app.js HTTP/1.1\nHost: localhost\nConnection: close\n\n", "HTTP/1.1 200"},
        {"GET http://localhost:8736/app.js HTTP/1.1\r\nHost: station\r\nConnection: "
         "close\r\n\r\n",
         "HTTP/1.1 200"},
        {"GET /%61pp.js?x=%zz&&y HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200"},
        // What is no request of HTTP/1: the library closes on a line it cannot split.
        {"NONSENSE\r\n\r\n", ""},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505"},
        {"GET / SIP/2.0\r\n\r\n", "HTTP/1.1 400"},
        {"GET * HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400"},
        // HTTP/1.1 requires a Host.
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 400"},
        // Fields a proxy may read otherwise than the station: refused, not guessed at.
        {"GET / HTTP/1.1\r\nHost: localhost\r\nNo colon here\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n folded: y\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answer = Exchange(server_->Port(), c.request);
        EXPECT_TRUE(answer.starts_with(c.status)) << answer;
        if (*c.status == '\0') {
            EXPECT_EQ(answer, "");
        }
    }
}

TEST_F(ServerTest, DecodesTheQuery) {
    httplib::Client client = Client();
    const auto plain = client.Get("/api/v1/history?columns=eps_battery_voltage&points=10");
    const auto encoded = client.Get("/api/v1/history?columns=eps%5Fbattery%5fvoltage&points=1%30");
    ASSERT_TRUE(plain && encoded);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(encoded->body, plain->body);
    // A form's "+" is a blank, its "%2B" a plus.
    const std::string spaced = Exchange(server_->Port(),
                                        "GET /api/v1/history?columns=eps+battery%2Bx HTTP/1.1\r\n"
                                        "Host: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(spaced.starts_with("HTTP/1.1 400")) << spaced;
    EXPECT_NE(spaced.find("columns: eps battery+x is no value"), std::string::npos) << spaced;
}

std::string ExchangeFrom(const char* source, int port, std::string_view request) {
    const int socket = ConnectFrom(source, port);
    if (socket < 0) return "no connection";
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t n = ::recv(socket, buffer, sizeof buffer, 0); n > 0;
         n = ::recv(socket, buffer, sizeof buffer, 0)) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(socket);
    return answer;
}

constexpr std::string_view kStatusRequest =
    "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

WebServerOptions ShortTimeouts() {
    WebServerOptions options;
    options.port = 0;
    options.limits.threads = 1;
    options.limits.head_timeout = std::chrono::milliseconds(200);
    options.limits.idle_timeout = std::chrono::seconds(1);
    return options;
}

// A connection without a whole request head is closed once its time for one is over: idle,
// unfinished, or kept busy with empty lines. The library sends no 408; it closes.
TEST(WebServerTimeouts, CloseConnectionsWithoutARequestInTime) {
    StationBoard board;
    WebServer server(ShortTimeouts(), ApiSources{&board, {}, {}, nullptr, [] { return 0LL; }});
    ASSERT_FALSE(server.Start());

    std::string idle_answer = "not closed";
    std::string unfinished_answer = "not closed";
    std::string empty_lines_answer = "not closed";
    std::thread idle([&] { idle_answer = Exchange(server.Port(), ""); });
    std::thread unfinished([&] {
        unfinished_answer =
            Exchange(server.Port(), "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\n");
    });
    std::thread empty_lines([&] {
        const LoopbackSocket client(server.Port());
        // Until the server closes: a send then fails, or the read ends.
        while (client.SendAll("\r\n") && client.BytesWaiting() == 0) {
            pollfd polled{-1, POLLIN, 0};
            ::poll(&polled, 0, 50);  // a pace, not a limit
        }
        empty_lines_answer = client.ReceiveUntilClosed();
    });
    idle.join();
    unfinished.join();
    empty_lines.join();
    EXPECT_EQ(idle_answer, "");
    EXPECT_EQ(unfinished_answer, "");
    EXPECT_EQ(empty_lines_answer, "");
    EXPECT_TRUE(Exchange(server.Port(), kStatusRequest).starts_with("HTTP/1.1 200"));
}

// With one thread only, a client that takes none of a long answer leaves the thread free.
TEST_F(ServerTest, ASlowReaderHoldsNoThread) {
    WebServerOptions options = ShortTimeouts();
    options.limits.idle_timeout = std::chrono::seconds(30);
    options.limits.head_timeout = std::chrono::seconds(30);
    options.page_folder = (folder_ / "share/web").string();
    Write("share/web/app.js", std::string(8 << 20, 'x'));
    WebServer server(options, ApiSources{&board_, {}, {}, nullptr, [] { return 0LL; }});
    ASSERT_FALSE(server.Start());
    std::vector<std::unique_ptr<LoopbackSocket>> readers;
    for (int n = 0; n < 4; ++n) {
        readers.push_back(std::make_unique<LoopbackSocket>(server.Port()));
        ASSERT_TRUE(readers.back()->SendAll("GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    }
    // Each has its answer begun, and stops reading it.
    for (const auto& reader : readers) {
        const std::string some = reader->ReceiveSome();
        EXPECT_TRUE(some.starts_with("HTTP/1.1 200")) << some;
    }
    EXPECT_TRUE(Exchange(server.Port(), kStatusRequest).starts_with("HTTP/1.1 200"));
}

// 300 idle connections, re-opened as the server closes them, and 50 that send a header byte
// at a time: another client is answered all the same.
TEST(WebServerFlood, IdleAndSlowConnectionsLeaveOthersAnswered) {
    StationBoard board;
    WebServerOptions options = ShortTimeouts();
    options.limits.head_timeout = std::chrono::milliseconds(60000);
    WebServer server(options, ApiSources{&board, {}, {}, nullptr, [] { return 0LL; }});
    ASSERT_FALSE(server.Start());
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int n = 0; n < 300; ++n) idle.push_back(std::make_unique<LoopbackSocket>(server.Port()));
    std::vector<std::unique_ptr<LoopbackSocket>> slow;
    for (int n = 0; n < 50; ++n) {
        slow.push_back(std::make_unique<LoopbackSocket>(server.Port()));
        slow.back()->SendAll("GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: a");
    }
    for (int round = 0; round < 3; ++round) {
        for (const auto& client : slow) client->SendAll("a");
        EXPECT_TRUE(
            ExchangeFrom("127.0.0.2", server.Port(), kStatusRequest).starts_with("HTTP/1.1 200"));
    }
}

// Whole-archive reports for several clients at once cost the station a piece of each answer,
// not the answers: the page's memory grows by much less than one answer.
TEST_F(ServerTest, StreamsLongAnswersInSmallMemory) {
    {
        auto archive = Archive::Open(archive_path_, OpenMode::ReadWrite);
        ASSERT_TRUE(archive);
        ArchiveWriter writer(**archive);
        for (int n = 0; n < 40000; ++n) {
            FrameRecord record;
            record.Timestamp = DateTimeText(1797156000 + 30 * n);
            record.PositionTime = record.Timestamp;
            record.Values[kIcaoAddressIndex] = 0x400000 + n % 50;
            record.Values[kLatitudeIndex] = 50 + (n % 1000) / 1000.0;
            record.Values[kLongitudeIndex] = 10 + (n % 777) / 777.0;
            record.Values[kAltitudeIndex] = 30000 + n % 5000;
            ASSERT_FALSE(writer.Add(record, {}, "log.txt"));
        }
        ASSERT_FALSE(writer.Flush());
    }
    const auto read_reports = [port = server_->Port()] {
        const LoopbackSocket client(port);
        client.SendAll(
            "GET /api/v1/reports HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        // Counted and let go, so that only the server's memory is measured.
        std::size_t bytes = 0;
        std::string tail;
        for (std::string some = client.ReceiveSome(); !some.empty(); some = client.ReceiveSome()) {
            bytes += some.size();
            tail = (tail + some).substr(std::max<std::size_t>(tail.size() + some.size(), 16) - 16);
        }
        return std::make_pair(bytes, tail);
    };
    const auto [warm_bytes, warm_tail] = read_reports();  // the library's and SQLite's first use
    ASSERT_GT(warm_bytes, std::size_t{10} << 20);
    // The collection's end, then the last chunk.
    EXPECT_TRUE(warm_tail.ends_with("\r\n]}\r\n\r\n0\r\n\r\n")) << warm_tail;

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside for a while: the peak would measure it, not us.
    GTEST_SKIP() << "peak memory is not the program's under AddressSanitizer";
#endif
    ASSERT_TRUE(ResetPeakResident());
    const std::int64_t peak_before = ProcessStatusKb("VmHWM");
    std::vector<std::thread> clients;
    std::vector<std::size_t> sizes(4);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        clients.emplace_back([&, n] { sizes[n] = read_reports().first; });
    }
    for (std::thread& client : clients) client.join();
    for (const std::size_t size : sizes) EXPECT_EQ(size, warm_bytes);
    // Held whole, as before, each answer cost its text and its reports: more than twice its
    // size. Written a piece at a time, four cost less than two answers' text.
    const std::int64_t growth_kb = ProcessStatusKb("VmHWM") - peak_before;
    EXPECT_LT(growth_kb * 1024, 2 * static_cast<std::int64_t>(warm_bytes)) << growth_kb << " kB";
}

TEST(WebServerHosts, AnswersOnlyTheNamesItIsKnownBy) {
    StationBoard board;
    WebServerOptions options;
    options.port = 0;
    options.hosts = {"station.example.org", "Proxy.Example"};
    WebServer server(options, ApiSources{&board, {}, {}, nullptr, [] { return 0LL; }});
    ASSERT_FALSE(server.Start());
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
    struct Case {
        std::string host;
        bool answered;
    };
    const std::string port = std::to_string(server.Port());
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost:" + port, true},
        {"127.0.0.1:" + port, true},
        {"[::1]:" + port, true},
        {std::string(own), true},
        {std::string(own) + ".local:" + port, true},
        {"station.example.org", true},
        {"station.example.org.:" + port, true},
        {"proxy.example", true},
        // A name a hostile site points at this machine, and near misses.
        {"attacker.example", false},
        {"localhost.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"example.org", false},
        {"[::2]:" + port, false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string answer =
            Exchange(server.Port(), "GET /api/v1/status HTTP/1.1\r\nHost: " + c.host +
                                        "\r\nConnection: close\r\n\r\n");
        if (c.answered) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        } else {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 421")) << answer;
            EXPECT_NE(answer.find("HTTP_HOSTS"), std::string::npos);
        }
    }
    // An absolute target names the host instead of the field.
    EXPECT_TRUE(Exchange(server.Port(),
                         "GET http://attacker.example/api/v1/status HTTP/1.1\r\nHost: "
                         "localhost\r\nConnection: close\r\n\r\n")
                    .starts_with("HTTP/1.1 421"));
}

// What the planned intake needs of the server: a body up to its bound handed over whole,
// a longer one refused without being read.
TEST(HttpDaemonBodies, TakesBodiesUpToTheirBound) {
    HttpLimits limits;
    limits.most_body_bytes = 1000;
    HttpDaemon daemon(limits, {},
                      [](const HttpRequest& request) {
                          return WebReply{200, "text/plain", request.method + " " + request.body};
                      },
                      {});
    ASSERT_FALSE(daemon.Start("127.0.0.1", 0));
    const std::string bounded(1000, 'b');
    const std::string taken =
        Exchange(daemon.Port(),
                 "POST /in HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 1000"
                 "\r\n\r\n" +
                     bounded);
    EXPECT_TRUE(taken.starts_with("HTTP/1.1 200")) << taken;
    EXPECT_TRUE(taken.ends_with("POST " + bounded));
    const std::string chunked = Exchange(daemon.Port(),
                                         "POST /in HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.ends_with("POST abc")) << chunked;
    // Announced over the bound, none of it sent: the answer comes all the same.
    const std::string refused =
        Exchange(daemon.Port(), "POST /in HTTP/1.1\r\nHost: a\r\nContent-Length: 1001\r\n\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 200")) << refused;
    EXPECT_NE(refused.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(refused.ends_with("POST ")) << refused;
    // Chunks that pass the bound end the connection.
    const Flood flood = SendFlood(daemon.Port(),
                                  "POST /in HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                                  "chunked\r\n\r\n100000\r\n",
                                  std::size_t{100} << 20);
    EXPECT_LT(flood.sent, std::size_t{100} << 20);
    EXPECT_EQ(flood.answer, "");
}

// What the server's logger was told, awaited as it comes from the server's threads.
class ToldLines {
  public:
    HttpDaemon::Logger Logger() {
        return [this](std::string_view text) {
            {
                const std::lock_guard lock(mutex_);
                lines_.emplace_back(text);
            }
            told_.notify_all();
        };
    }
    // The first line that holds `part`, once one was told.
    std::string AwaitLine(std::string_view part) {
        std::unique_lock lock(mutex_);
        std::string found;
        told_.wait(lock, [&] {
            for (const std::string& line : lines_) {
                if (line.find(part) != std::string::npos) found = line;
            }
            return !found.empty();
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable told_;
    std::vector<std::string> lines_;
};

// The listening socket of this process bound to `port`.
int ListeningSocketOn(int port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
            bound.ss_family != AF_INET ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port) == port) return fd;
    }
    return -1;
}

// A server whose loop fails is told at error priority and started anew on its port: once
// through an injected failing check, once with its listening socket shut under it.
TEST(HttpDaemonHealth, AFailedServerIsToldAndRestartedOnItsPort) {
    HttpLimits limits;
    limits.health_interval = std::chrono::milliseconds(20);
    const auto handler = [](const HttpRequest&) { return WebReply{200, "text/plain", "up"}; };
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    {
        ToldLines told;
        HttpDaemon daemon(limits, {}, handler, told.Logger());
        std::atomic<int> checks{0};
        daemon.SetHealthCheck([&checks](int listener) -> std::optional<std::string> {
            if (listener < 0) return "no listener";
            if (checks.fetch_add(1) == 2) return "the loop stopped";
            return std::nullopt;
        });
        ASSERT_FALSE(daemon.Start("127.0.0.1", 0));
        const int port = daemon.Port();
        EXPECT_EQ(told.AwaitLine("restarted"), "the server failed (the loop stopped); restarted");
        EXPECT_EQ(daemon.Restarts(), 1);
        EXPECT_EQ(daemon.Port(), port);
        EXPECT_TRUE(Exchange(port, request).ends_with("up"));
    }
    {
        ToldLines told;
        HttpDaemon daemon(limits, {}, handler, told.Logger());
        ASSERT_FALSE(daemon.Start("127.0.0.1", 0));
        const int port = daemon.Port();
        ASSERT_TRUE(Exchange(port, request).ends_with("up"));
        const int listener = ListeningSocketOn(port);
        ASSERT_GE(listener, 0);
        ::shutdown(listener, SHUT_RDWR);
        EXPECT_EQ(told.AwaitLine("restarted"),
                  "the server failed (its listening socket no longer listens); restarted");
        EXPECT_TRUE(Exchange(port, request).ends_with("up"));
    }
    {
        // The port taken by another program while the server failed: the page is said to be
        // down, and started again once the port is free.
        ToldLines told;
        HttpDaemon daemon(limits, {}, handler, told.Logger());
        std::atomic<int> blocker{-1};
        daemon.SetHealthCheck([&blocker](int listener) -> std::optional<std::string> {
            if (blocker.load() >= 0) return std::nullopt;
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
            ::shutdown(listener, SHUT_RDWR);
            const int taker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(taker, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
                ::listen(taker, 4) != 0)
                return "the test could not take the port";
            blocker = taker;
            return "the loop stopped";
        });
        ASSERT_FALSE(daemon.Start("127.0.0.1", 0));
        const int port = daemon.Port();
        EXPECT_EQ(told.AwaitLine("down"),
                  "the server failed (the loop stopped); the page is down, retrying: the web "
                  "page cannot listen on 127.0.0.1:" +
                      std::to_string(port) + " (is the port taken?)");
        EXPECT_EQ(daemon.Restarts(), 0);
        ::close(blocker.load());
        EXPECT_EQ(told.AwaitLine("restarted"), "the server failed (it is not running); restarted");
        EXPECT_TRUE(Exchange(port, request).ends_with("up"));
    }
}

// A station stopped as soon as it started must not wait for a listening that never ends.
TEST(WebServerLifetime, StopsRightAfterItStarted) {
    StationBoard board;
    for (int n = 0; n < 50; ++n) {
        WebServerOptions options;
        options.port = 0;
        WebServer server(options, ApiSources{&board, {}, {}, nullptr, [] { return 0LL; }});
        ASSERT_FALSE(server.Start());
        server.Stop();
    }
}

}  // namespace
}  // namespace kestrin
