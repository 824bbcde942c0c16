/*
 * Runs the station as one Qt object owning the decoding session, an optional ArchiveService, the
 * Reception, three timers, the web page and the elements fetcher. The constructor fills missing
 * Wiring hooks and connects signals. Start opens the archive and record folder, sets up sharing
 * and starts the page, timers and pass logging, and the reception last; Stop undoes this and
 * reports what the archive kept. Beacons appends each beacon's JSON or dry-run text to out_, which
 * TakeStream prints before publishing a status snapshot only the web page reads.
 */
#include "station/station.h"

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "model/file_io.h"
#include "model/version.h"
#include "report/record_export.h"
#include "settings/file_locations.h"
#include "settings/sharing.h"
#include "station/station_passes.h"

namespace kestrin {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// fflush runs even after a short write; either failure returns false, which Print takes as the end
// of printing.
bool PrintToStandardOutput(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

}  // namespace

// What each beacon becomes besides its archived copy: a JSON line, and in a dry run the
// requests that would carry it.
class Station::Beacons final : public LoadListener {
  public:
    // Holds a reference only; the Station owns this listener through beacons_, so it cannot
    // outlive it.
    explicit Beacons(Station& station) : station_(station) {}

    bool BeaconDone(const DecodedBeacon& beacon) override {
        // The reception counted it before handing it on.
        const std::int64_t number = station_.reception_.BeaconsReceived();
        const StationOptions& options = station_.options_;
        // Only the web page shows it.
        if (beacon.record != nullptr && station_.web_) {
            station_.newest_ = NewestBeacon{*beacon.record, station_.wiring_.reception.clock_ms(),
                                            station_.reception_.Source()};
        }
        if (options.json && beacon.record != nullptr) {
            AppendRecordJsonLine(station_.out_, static_cast<int>(number), *beacon.record);
            station_.out_ += '\n';
        }
        // Only frames longer than one byte make requests, and their body leaves the first byte
        // out. Each server gets its own request text for the same body, appended to out_ rather
        // than sent.
        if (options.dry_run && beacon.frame_bytes.size() > 1) {
            const std::string body =
                SidsRequestBody(options.sharing.station, beacon.frame_bytes.subspan(1),
                                station_.wiring_.reception.clock_ms(), kProgramVersion);
            for (const SidsServer& server : options.sharing.servers) {
                station_.out_ += SidsRequestText(server, body);
            }
        }
        return true;
    }

  private:
    Station& station_;
};

namespace {

// Null when no archive path was chosen, which every later use reads as the archive being off; the
// archive shares the reception's clock.
std::unique_ptr<ArchiveService> MakeArchive(const StationOptions& options,
                                            const Station::Wiring& wiring) {
    if (options.archive_path.empty()) return nullptr;
    return std::make_unique<ArchiveService>(options.archive_path, wiring.archive_options,
                                            wiring.archive_policy, wiring.reception.clock_ms,
                                            wiring.flush_delay_ms);
}

}  // namespace

// archive_ and reception_ are built from the members options_ and wiring_, not the parameters,
// which have been moved from by then.
Station::Station(StationOptions options, Wiring wiring, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      wiring_(std::move(wiring)),
      beacons_(std::make_unique<Beacons>(*this)),
      archive_(MakeArchive(options_, wiring_)),
      reception_(session_, archive_.get(), QStringLiteral("station"), wiring_.reception) {
    // Missing hooks are filled here, so later code calls print, log and pass_wait without testing
    // them.
    if (!wiring_.print) wiring_.print = PrintToStandardOutput;
    if (!wiring_.log) {
        wiring_.log = [log = StationLog()](LogLevel level, std::string_view text) {
            log.Line(level, text);
        };
    }
    // The station prints records only: no dump text, no report rows.
    session_.SetKeepsDumpText(false);
    session_.SetCollectsReportRows(false);
    if (!wiring_.pass_wait) {
        wiring_.pass_wait = [](std::int64_t wait_ms) {
            // QTimer takes an int of milliseconds: a wait of 3,000,000,000 ms becomes
            // 2,147,483,647, and a negative one 0, firing at once.
            return static_cast<int>(
                std::clamp<std::int64_t>(wait_ms, 0, std::numeric_limits<int>::max()));
        };
    }
    // The report repeats every report_ms once Start starts it; the pass timer fires once and
    // LogNextPass re-arms it.
    report_timer_.setInterval(wiring_.report_ms);
    connect(&report_timer_, &QTimer::timeout, this, &Station::Report);
    pass_timer_.setSingleShot(true);
    connect(&pass_timer_, &QTimer::timeout, this, &Station::LogNextPass);
    // Only the interval is set here; StartFetchingElements starts the timer when TLE_URL is set.
    fetch_timer_.setInterval(wiring_.tle_fetch_every_ms);
    const auto log_notice = [this](const QString& text, bool error) {
        Log(error ? LogLevel::Error : LogLevel::Info, text);
    };
    if (archive_) connect(archive_.get(), &ArchiveService::Notice, this, log_notice);
    connect(&reception_, &Reception::Notice, this,
            [this](const QString& text, Reception::Level level) {
                Log(level == Reception::Level::Error     ? LogLevel::Error
                    : level == Reception::Level::Warning ? LogLevel::Warning
                                                         : LogLevel::Info,
                    text);
            });
    connect(&reception_, &Reception::StreamTaken, this, &Station::TakeStream);
    // The web page shows what the archive wrote and how the link stands as it happens.
    if (archive_) connect(archive_.get(), &ArchiveService::Written, this, &Station::PublishStatus);
}

Station::~Station() {
    Stop();
}

bool Station::Start() {
    // A second Start while running does nothing and reports success.
    if (running_) return true;
    const SharingSettings& sharing = options_.sharing;
    if (archive_) {
        // A failing archive or record folder refuses the start before anything runs; running_
        // stays false and error_text_ says why.
        if (std::optional<ArchiveError> error = archive_->Open()) {
            error_text_ = Text(error->Message());
            return false;
        }
        session_.SetArchive(&archive_->keeper());
    }
    if (!options_.record_folder.empty()) {
        if (std::optional<FileError> error = MakeFolder(options_.record_folder)) {
            error_text_ = Text(error->Message());
            return false;
        }
    }

    QString forwarding = QStringLiteral("not forwarding");
    // Server names, callsign, place and NORAD ID go into the start line only when sharing is on.
    if (sharing.On()) {
        QStringList names;
        for (const SidsServer& server : sharing.servers) names << Text(server.name);
        forwarding = (options_.dry_run ? QStringLiteral("dry run, printing the requests for ")
                                       : QStringLiteral("forwarding to ")) +
                     names.join(QStringLiteral(", ")) +
                     QStringLiteral(" as %1 at %2 %3 (NORAD ID %4)")
                         .arg(Text(sharing.station.callsign),
                              Text(SidsLatitudeText(sharing.station.latitude_deg)),
                              Text(SidsLongitudeText(sharing.station.longitude_deg)))
                         .arg(sharing.station.norad_id);
    }
    Log(LogLevel::Info, QStringLiteral("kestrin-station %1: TNC %2:%3, %4, %5")
                            .arg(QString::fromLatin1(kProgramVersion), Text(options_.tnc_host))
                            .arg(options_.tnc_port)
                            .arg(archive_ ? QStringLiteral("archive ") +
                                                QFile::decodeName(options_.archive_path.c_str())
                                          : QStringLiteral("no archive"),
                                 forwarding));
    // A dry run queues nothing: the requests it prints are all it does with them.
    if (std::optional<QString> problem = reception_.ShareTo(sharing, options_.dry_run)) {
        // A sharing problem only stops forwarding; the reception still starts below.
        Log(LogLevel::Warning, QStringLiteral("not forwarding: ") + *problem);
    }
    // These two links are made in each Start and cut in Stop, so a restart does not connect them
    // twice.
    connect(&reception_, &Reception::LinkStateChanged, this, &Station::TakeLinkState);
    // The client decides which link events make a line: an outage is told at its start, every
    // ten minutes while it lasts and at its end, not at every retry.
    connect(&reception_.client(), &KissClient::LinkNotice, this, &Station::LogLinkNotice);
    // running_ and started_ms_ are set before StartWebPage, whose first published status carries
    // the start time.
    running_ = true;
    started_ms_ = wiring_.reception.clock_ms();
    StartWebPage();
    report_timer_.start();
    StartFetchingElements();
    LogNextPass();
    // The reception starts last, once timers, page and pass logging are set up; it gets its
    // listener through a callback returning beacons_.
    reception_.Start(Text(options_.tnc_host), static_cast<quint16>(options_.tnc_port),
                     QFile::decodeName(options_.record_folder.c_str()),
                     [this]() -> LoadListener& { return *beacons_; });
    return true;
}

void Station::Stop() {
    // Does nothing unless Start succeeded, so the destructor can always call it.
    if (!running_) return;
    running_ = false;
    if (web_) web_->Stop();
    report_timer_.stop();
    pass_timer_.stop();
    fetch_timer_.stop();
    // The fetcher is destroyed, not only stopped; the next StartFetchingElements makes a new one.
    fetcher_.reset();
    disconnect(&reception_, &Reception::LinkStateChanged, this, &Station::TakeLinkState);
    disconnect(&reception_.client(), &KissClient::LinkNotice, this, &Station::LogLinkNotice);
    reception_.Stop();
    // What the last beacons left in out_ is printed before the final count.
    Print();
    QString line = QStringLiteral("stopped after %1 beacons").arg(reception_.BeaconsReceived());
    if (archive_) {
        // The archive's last try: what it did not take is said, never passed over.
        archive_->Finish();
        const ArchiveService::State archive = archive_->Current();
        if (archive.in_journal > 0) {
            line += QStringLiteral(
                        "; %1 wait in the journal beside %2 for the archive, which "
                        "takes them when it next opens")
                        .arg(archive.in_journal)
                        .arg(QFile::decodeName(options_.archive_path.c_str()));
        }
        if (archive.not_kept > 0) {
            Log(LogLevel::Error,
                QStringLiteral("%1 beacons are lost: neither the archive nor its journal could "
                               "take them (they are in the recording only, if there is one)")
                    .arg(archive.not_kept));
        }
    }
    Log(LogLevel::Info, line);
}

void Station::TakeStream() {
    // Each beacon has been archived and printed: the store keeps nothing for later.
    session_.store().ResetFrameStore();
    Print();
    PublishStatus();
}

void Station::StartWebPage() {
    // An empty address means the page is off; web_ then stays null and PublishStatus does nothing.
    if (options_.http_address.empty()) return;
    WebServerOptions web;
    web.address = options_.http_address;
    web.port = options_.http_port;
    web.hosts = options_.http_hosts;
    // The server's own failures, told as they happen on its threads.
    web.log_error = [log = wiring_.log](std::string_view text) {
        log(LogLevel::Error, "web page: " + std::string(text));
    };
    web.page_folder = wiring_.web_page_folder.empty() ? LocatePageFolder(ProgramFolder())
                                                      : wiring_.web_page_folder;
    ApiSources sources;
    // The server reads the board and the session's register through pointers, so both must outlive
    // web_.
    sources.board = &board_;
    sources.archive_path = options_.archive_path;
    sources.archive_options = wiring_.archive_options;
    sources.aircraft_register = &session_.aircraft_register();
    sources.clock_ms = wiring_.reception.clock_ms;
    sources.elements_path = options_.elements_path;
    sources.norad_id = options_.norad_id;
    sources.place = options_.place;
    web_ = std::make_unique<WebServer>(web, std::move(sources));
    // The page never shows an empty board.
    PublishStatus();
    // The page is a window on the station, not its work: without it the station goes on.
    if (const std::optional<std::string> error = web_->Start()) {
        Log(LogLevel::Error, Text(*error) + QStringLiteral("; going on without it"));
        // With web_ reset, PublishStatus and Stop skip the page from here on.
        web_.reset();
        return;
    }
    const QString address = Text(options_.http_address);
    Log(LogLevel::Info,
        QStringLiteral("web page on http://%1:%2/")
            .arg(address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']')
                                                    : address)
            .arg(web_->Port()));
}

void Station::PublishStatus() {
    if (!web_) return;  // the board is the web page's alone
    StationStatus status;
    // The link state is whatever TakeLinkState last stored.
    switch (link_state_) {
        case KissClient::State::Connected:
            status.link_state = "connected";
            break;
        case KissClient::State::Connecting:
            status.link_state = "connecting";
            break;
        case KissClient::State::Reconnecting:
            status.link_state = "reconnecting";
            break;
        case KissClient::State::Disconnected:
            status.link_state = "disconnected";
            break;
    }
    status.link_address = options_.tnc_host + ":" + std::to_string(options_.tnc_port);
    status.started_ms = started_ms_;
    status.beacons_received = reception_.BeaconsReceived();
    status.other_frames_ignored = reception_.OtherFramesIgnored();
    // Archive counts and state appear only with an archive, forwarding counts only when the
    // reception has a forwarder.
    if (archive_) {
        const ArchiveService::State archive = archive_->Current();
        status.beacons_archived = archive.written;
        status.archive = archive.failing ? ArchiveState::Failing : ArchiveState::Working;
    }
    if (const SidsForwarder* forwarder = reception_.Forwarder()) {
        status.beacons_forwarded = forwarder->Forwarded();
        status.beacons_waiting = forwarder->Waiting();
    }
    // A dry run sends nothing, so no servers are shown.
    if (!options_.dry_run) status.servers = options_.sharing.ServerNames();
    status.newest = newest_;
    board_.Publish(std::move(status));
}

void Station::TakeLinkState(KissClient::State state) {
    link_state_ = state;
    PublishStatus();
}

void Station::LogLinkNotice(const QString& line, bool warning) {
    Log(warning ? LogLevel::Warning : LogLevel::Info, line);
}

void Station::Report() {
    // Runs every report_ms: forwarding counts are added only with a forwarder, ignored frames only
    // when there were any, and a fresh status follows.
    QString line =
        QStringLiteral("since the start: %1 beacons received").arg(reception_.BeaconsReceived());
    if (const SidsForwarder* forwarder = reception_.Forwarder()) {
        line += QStringLiteral(", %1 forwarded; %2 waiting")
                    .arg(forwarder->Forwarded())
                    .arg(forwarder->Waiting());
    }
    if (const std::int64_t others = reception_.OtherFramesIgnored(); others > 0) {
        line += QStringLiteral("; %1 other frames ignored").arg(others);
    }
    Log(LogLevel::Info, line);
    PublishStatus();
}

void Station::StartFetchingElements() {
    // Without TLE_URL nothing is fetched; otherwise a fetch runs at once and again every
    // tle_fetch_every_ms.
    if (options_.tle_url.empty()) return;
    fetcher_ =
        std::make_unique<TleFetcher>(QUrl(Text(options_.tle_url)), options_.kept_elements_path,
                                     options_.norad_id, wiring_.tle_timeout_ms);
    connect(fetcher_.get(), &TleFetcher::Fetched, this, &Station::TakeFetchedElements);
    // The timer calls the fetcher directly; destroying fetcher_ in Stop cuts this connection.
    connect(&fetch_timer_, &QTimer::timeout, fetcher_.get(), &TleFetcher::Fetch);
    fetch_timer_.start();
    fetcher_->Fetch();
}

void Station::TakeFetchedElements(bool replaced, const QString& message) {
    if (!replaced) {
        // The kept copy stays; the next day's fetch tries again.
        Log(LogLevel::Warning, message);
        return;
    }
    Log(LogLevel::Info, message);
    // New elements change the passes only when these read the kept copy; a --tle or TLE_FILE
    // source is untouched by a fetch.
    if (options_.elements_path == options_.kept_elements_path) LogNextPass();
}

// At the start, after each LOS and when new elements come: the next pass, and a timer for its
// LOS. Without a place or elements the station says so once and goes on without passes.
void Station::LogNextPass() {
    // Stopping first leaves at most one pending pass timer, whichever path called.
    pass_timer_.stop();
    if (!options_.place || options_.elements_path.empty()) return;
    // A TLE_URL copy not yet fetched is no error: no timer is set, and the first fetch that
    // replaces the copy calls this again.
    if (options_.elements_path == options_.kept_elements_path &&
        !QFile::exists(QFile::decodeName(options_.kept_elements_path.c_str()))) {
        Log(LogLevel::Info, QStringLiteral("no passes until the first elements come from TLE_URL"));
        return;
    }
    const std::int64_t now_ms = wiring_.reception.clock_ms();
    const NextPass next = FindNextStationPass(options_, static_cast<double>(now_ms) / 1000);
    if (!next.error.empty()) {
        Log(LogLevel::Warning, QStringLiteral("no passes: ") + Text(next.error));
        return;
    }
    QString line = next.found ? QStringLiteral("next pass: ") + Text(next.text)
                              : QStringLiteral("no pass in the next %1 days").arg(kStationPassDays);
    if (next.old) line += QStringLiteral("; ") + Text(*next.old);
    Log(LogLevel::Info, line);
    // A second after LOS, so that the pass just gone is not found again.
    const std::int64_t wait_ms = next.found
                                     ? static_cast<std::int64_t>(next.wake_s * 1000) + 1000 - now_ms
                                     : std::int64_t{24 * 3600 * 1000};
    pass_timer_.start(wiring_.pass_wait(wait_ms));
}

void Station::Print() {
    // out_ is cleared whether or not it was printed, so it never grows after printing stops.
    if (out_.empty()) return;
    // After the first failed write printing_ turns false: the error is logged once and later text
    // is dropped.
    if (printing_ && !wiring_.print(out_)) {
        printing_ = false;
        Log(LogLevel::Error,
            QStringLiteral("the standard output takes no more lines; nothing more is printed"));
    }
    out_.clear();
}

void Station::Log(LogLevel level, const QString& text) const {
    // The text goes to the log hook as UTF-8 bytes.
    const QByteArray bytes = text.toUtf8();
    wiring_.log(level, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace kestrin
