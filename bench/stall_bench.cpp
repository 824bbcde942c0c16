// The live reception while another program holds the archive: a TNC (a thread of its own)
// sends a beacon every 50 ms; after 2 s another connection takes the archive's write lock
// (BEGIN EXCLUSIVE) for 10 s. Measured on the receiving thread: its longest stall (the
// largest gap between two turns of its event loop, ticked every millisecond), and afterwards,
// from the archive, how far the arrival times stray from the TNC's spacing.
//   stall_bench station|window [HOLD_S (10)]
// "station" runs the station as kestrin-station does; "window" the reception as the window
// drives it (report rows and dump text kept, the window's own archive service).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "capture_builder.h"
#include "reception/archive_service.h"
#include "reception/reception.h"
#include "session/session.h"
#include "station/station.h"

namespace {

// Each beacon is sent this many milliseconds after the one before; main also divides the run's
// length by it to get the number of frames.
constexpr int kSpacingMs = 50;
// The holder thread waits this long before taking the lock, so the stream is already running when
// the archive is blocked.
constexpr int kLockAfterMs = 2000;

// Wall-clock milliseconds; main only uses differences from the first sent time, so where the clock
// starts does not matter.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Serves `frames` once, one every kSpacingMs, noting when each was sent.
class PacedTnc {
  public:
    // The zeroed address has port 0, so the kernel picks a free loopback port; getsockname reads
    // the chosen one back into port_ before the serving thread starts.
    explicit PacedTnc(std::vector<std::string> frames) : frames_(std::move(frames)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Joins before closing, so the listener stays open until Serve has returned.
    ~PacedTnc() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Read by main's ticker while the serving thread writes it, hence the atomic.
    bool Done() const { return done_; }
    // main reads this only after quitting, at least 1.5 s after Done turned true, so no more times
    // are being added.
    const std::vector<std::int64_t>& SentMs() const { return sent_ms_; }

  private:
    // Accepts one client, then sends on a fixed schedule: next moves on from the planned time
    // rather than from the actual send, so a late send does not push back the frames after it, and
    // a past deadline makes sleep_until return at once.
    void Serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        auto next = std::chrono::steady_clock::now();
        for (const std::string& frame : frames_) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(kSpacingMs);
            sent_ms_.push_back(NowMs());
            if (::send(client, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
        }
        // Set before the 300 ms pause, so main can start winding down while the connection is
        // still open.
        done_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(client);
    }

    std::vector<std::string> frames_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<std::int64_t> sent_ms_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A LoadListener that overrides nothing, handed to the reception in window mode.
class NoListener final : public kestrin::LoadListener {};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Any mode other than "station" runs the window branch.
    const std::string mode = argc > 1 ? argv[1] : "station";
    const int hold_s = argc > 2 ? std::atoi(argv[2]) : 10;
    // With the default hold of 10 s, (2000 + 10000 + 2000) / 50 = 280 frames, a 14 s stream that
    // runs on 2 s after the lock is released.
    const int count = (kLockAfterMs + hold_s * 1000 + 2000) / kSpacingMs;
    QTemporaryDir folder;
    const std::string archive_path = folder.filePath("archive.sqlite").toStdString();

    std::vector<std::string> frames;
    for (const auto& fields : kestrin::capture::MakeBeaconSeries(count, 5)) {
        frames.push_back(kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields)));
    }
    // The serving thread starts now and waits in accept until the station or reception connects.
    PacedTnc tnc(frames);

    kestrin::Session session;
    NoListener listener;
    std::unique_ptr<kestrin::Station> station;
    std::unique_ptr<kestrin::ArchiveService> archive;
    std::unique_ptr<kestrin::Reception> reception;
    if (mode == "station") {
        kestrin::StationOptions options;
        options.tnc_host = "127.0.0.1";
        options.tnc_port = tnc.Port();
        options.archive_path = archive_path;
        kestrin::Station::Wiring wiring;
        wiring.log = [](kestrin::LogLevel, std::string_view) {};
        station = std::make_unique<kestrin::Station>(options, wiring);
        if (!station->Start()) return 1;
    } else {
        archive = std::make_unique<kestrin::ArchiveService>(archive_path);
        // Open's result is treated as an error: any truthy value ends the run with status 1.
        if (archive->Open()) return 1;
        session.SetArchive(&archive->keeper());
        reception = std::make_unique<kestrin::Reception>(session, archive.get(), "window",
                                                         kestrin::Reception::Wiring{});
        reception->Start("127.0.0.1", static_cast<quint16>(tnc.Port()), QString(),
                         [&]() -> kestrin::LoadListener& { return listener; });
    }

    // Another program takes the write lock once the stream runs, and holds it.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockAfterMs));
        sqlite3* other = nullptr;
        sqlite3_open(archive_path.c_str(), &other);
        // If the receiver is writing at that moment, BEGIN EXCLUSIVE waits up to 5 s instead of
        // failing at once.
        sqlite3_busy_timeout(other, 5000);
        sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::seconds(hold_s));
        // Rolling back ends the exclusive lock without writing anything.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });

    QElapsedTimer since_tick;
    since_tick.start();
    qint64 longest_ms = 0;
    QTimer ticker;
    // A 1 ms precise timer means any gap well above 1 ms is time the event loop could not turn.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // restart returns the time since the previous tick and starts counting again, so
        // longest_ms ends up holding the largest gap.
        longest_ms = std::max(longest_ms, since_tick.restart());
        if (tnc.Done()) {
            ticker.stop();
            // Ticking stops once the TNC is done, so stalls in the final 1.5 s, left for the
            // receiver to take in the last frames, are not counted.
            QTimer::singleShot(1500, &application, &QCoreApplication::quit);
        }
    });
    ticker.start(1);
    application.exec();
    holder.join();
    // Times how long the chosen mode's objects take to stop and finish; only the objects of one
    // mode exist.
    QElapsedTimer stopping;
    stopping.start();
    if (station) station->Stop();
    if (reception) reception->Stop();
    if (archive) archive->Finish();
    const qint64 stop_ms = stopping.elapsed();

    auto opened = kestrin::Archive::Open(archive_path, kestrin::OpenMode::ReadOnly);
    if (!opened) return 1;
    std::vector<std::int64_t> received;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2((*opened)->Database().Handle(),
                       "SELECT received_ms FROM beacon ORDER BY received_ms, id", -1, &select,
                       nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) received.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    const std::vector<std::int64_t>& sent = tnc.SentMs();
    std::int64_t worst_ms = 0;
    const std::size_t pairs = std::min(received.size(), sent.size());
    for (std::size_t n = 1; n < pairs; ++n) {
        // Compares each arrival's offset from the first arrival with the matching send's offset:
        // sent 1000 and 1250, received 1003 and 1300 give (1300 − 1003) − (1250 − 1000) = 47 ms.
        const std::int64_t drift = (received[n] - received[0]) - (sent[n] - sent[0]);
        worst_ms = std::max(worst_ms, std::abs(drift));
    }
    std::printf(
        "%s: archive held %d s; longest stall of the receiving thread %lld ms; %zu of %zu "
        "beacons archived; arrival times stray from the TNC's spacing by at most %lld ms; "
        "stop took %lld ms\n",
        mode.c_str(), hold_s, static_cast<long long>(longest_ms), received.size(), sent.size(),
        static_cast<long long>(worst_ms), static_cast<long long>(stop_ms));
    return 0;
}
