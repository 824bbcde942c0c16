#include "station/station.h"

#include <QFile>
#include <cstdio>
#include <utility>

#include "model/version.h"
#include "output/file_locations.h"
#include "output/record_export.h"
#include "output/sharing.h"

namespace kestrin {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString SecondsText(std::int64_t ms) {
    return QString::number(static_cast<double>(ms) / 1000.0) + QStringLiteral(" s");
}

bool PrintToStandardOutput(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

}  // namespace

// What each beacon becomes besides its archived copy: a JSON line, and in a dry run the
// requests that would carry it.
class Station::Beacons final : public LoadListener {
  public:
    explicit Beacons(Station& station) : station_(station) {}

    bool BeaconDone(const DecodedBeacon& beacon) override {
        const std::int64_t number = ++station_.received_;
        const StationOptions& options = station_.options_;
        if (options.json && beacon.record != nullptr) {
            AppendRecordJsonLine(station_.out_, static_cast<int>(number), *beacon.record);
            station_.out_ += '\n';
        }
        if (options.dry_run && beacon.frame_bytes.size() > 1) {
            const std::string body =
                SidsRequestBody(options.sharing.station, beacon.frame_bytes.subspan(1),
                                station_.wiring_.clock_ms(), kProgramVersion);
            for (const SidsServer& server : options.sharing.servers) {
                station_.out_ += SidsRequestText(server, body);
            }
        }
        return true;
    }

    void ArchiveFailed(const ArchiveError& error) override { station_.archive_error_ = error; }

  private:
    Station& station_;
};

Station::Station(StationOptions options, Wiring wiring, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      wiring_(std::move(wiring)),
      beacons_(std::make_unique<Beacons>(*this)) {
    if (!wiring_.print) wiring_.print = PrintToStandardOutput;
    if (!wiring_.log) {
        wiring_.log = [log = StationLog()](LogLevel level, std::string_view text) {
            log.Line(level, text);
        };
    }
    // The station prints records only: no dump text, no report rows.
    session_.SetKeepsDumpText(false);
    session_.SetCollectsReportRows(false);
    archive_retry_.setSingleShot(true);
    connect(&archive_retry_, &QTimer::timeout, this, &Station::ReopenArchiveWriter);
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(wiring_.flush_delay_ms);
    connect(&flush_timer_, &QTimer::timeout, this, &Station::FlushArchive);
    report_timer_.setInterval(wiring_.report_ms);
    connect(&report_timer_, &QTimer::timeout, this, &Station::Report);
}

Station::~Station() {
    Stop();
}

bool Station::Start() {
    if (running_) return true;
    const SharingSettings& sharing = options_.sharing;
    if (!options_.archive_path.empty()) {
        auto opened =
            Archive::Open(options_.archive_path, OpenMode::ReadWrite, wiring_.archive_options);
        if (!opened) {
            error_text_ = Text(opened.Error().Message());
            return false;
        }
        archive_ = std::move(*opened);
        if (archive_->UpgradeBackup()) {
            Log(LogLevel::Info,
                QStringLiteral("the archive was upgraded; the old one is kept as ") +
                    Text(*archive_->UpgradeBackup()));
        }
        writer_ = std::make_unique<ArchiveWriter>(*archive_);
        session_.SetArchive(writer_.get());
    }
    if (!options_.record_folder.empty()) {
        if (std::optional<FileError> error = MakeFolder(options_.record_folder)) {
            error_text_ = Text(error->Message());
            return false;
        }
        capture_ = std::make_unique<DailyCapture>(QFile::decodeName(options_.record_folder.c_str()),
                                                  wiring_.recording_clock);
        connect(capture_.get(), &DailyCapture::FileStarted, this, [this](const QString& path) {
            Log(LogLevel::Info, QStringLiteral("recording into ") + path);
        });
        connect(capture_.get(), &DailyCapture::RecordingFailed, this, [this](const QString& text) {
            Log(LogLevel::Error, text + QStringLiteral("; recording again from the next UTC day"));
        });
        if (!capture_->Open()) {
            error_text_ = capture_->ErrorText();
            return false;
        }
    }

    const std::string link = "tnc:" + options_.tnc_host + ":" + std::to_string(options_.tnc_port);
    StreamOrigin origin{link, wiring_.clock_ms, {}};
    // A dry run queues nothing: the requests it prints are all it does with them.
    if (!options_.dry_run) origin.forward_to = sharing.ServerNames();
    feed_ = std::make_unique<LiveKissFeed>(session_, *beacons_, std::move(origin));

    QString forwarding = QStringLiteral("not forwarding");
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
    if (sharing.On() && !options_.dry_run && archive_) {
        forwarder_ = std::make_unique<SidsForwarder>(
            *archive_, sharing, SidsForwarder::SenderId(QStringLiteral("station")),
            wiring_.forwarding);
        connect(forwarder_.get(), &SidsForwarder::Event, this,
                [this](const QString& line) { Log(LogLevel::Warning, line); });
        forwarder_->Start();
    }

    client_.SetHost(Text(options_.tnc_host));
    client_.SetPort(static_cast<quint16>(options_.tnc_port));
    client_.SetRetryDelays(wiring_.kiss_first_retry_ms, wiring_.kiss_longest_retry_ms);
    connect(&client_, &KissClient::StreamReceived, this, &Station::TakeStream);
    connect(&client_, &KissClient::StateChanged, this, &Station::LogLinkState);
    running_ = true;
    report_timer_.start();
    client_.Connect();
    return true;
}

void Station::Stop() {
    if (!running_) return;
    running_ = false;
    flush_timer_.stop();
    report_timer_.stop();
    archive_retry_.stop();
    disconnect(&client_, &KissClient::StateChanged, this, &Station::LogLinkState);
    // The frame in progress ends here, as at any break of the link; whatever came is decoded
    // and recorded before the files are written out.
    client_.Disconnect();
    client_.disconnect(this);
    FlushArchive();
    if (forwarder_) forwarder_->Stop();
    if (capture_) capture_->Close();
    Log(LogLevel::Info, QStringLiteral("stopped after %1 beacons").arg(received_));
}

void Station::TakeStream(const QByteArray& bytes) {
    feed_->Feed(bytes);
    TakeArchiveFailure();
    // Each beacon has been archived and printed: the store keeps nothing for later.
    session_.store().ResetFrameStore();
    if (capture_) capture_->Append(bytes);
    Print();
    if (!flush_timer_.isActive()) flush_timer_.start();
}

void Station::FlushArchive() {
    if (!feed_) return;
    feed_->FlushArchive();
    TakeArchiveFailure();
    if (writer_ && archive_failures_ > 0 && writer_->NewBeacons() + writer_->KnownBeacons() > 0) {
        archive_failures_ = 0;
        Log(LogLevel::Info, QStringLiteral("the archive takes beacons again"));
    }
    if (forwarder_) forwarder_->Wake();
}

// A writer that failed drops every beacon after; this one is replaced, after a wait that
// grows while the archive keeps failing, so a passing failure costs one batch only.
void Station::TakeArchiveFailure() {
    if (!archive_error_) return;
    const std::int64_t wait_ms = wiring_.archive_retry_delay_ms(++archive_failures_);
    Log(LogLevel::Error, Text(archive_error_->Message()) +
                             QStringLiteral("; the last beacons are in the recording only, and "
                                            "the next ones too for ") +
                             SecondsText(wait_ms));
    archive_error_.reset();
    session_.SetArchive(nullptr);
    writer_.reset();
    archive_retry_.start(static_cast<int>(wait_ms));
}

void Station::ReopenArchiveWriter() {
    if (!running_ || !archive_) return;
    writer_ = std::make_unique<ArchiveWriter>(*archive_);
    session_.SetArchive(writer_.get());
}

void Station::LogLinkState(KissClient::State state, const QString& text) {
    const KissClient::State before = std::exchange(link_state_, state);
    const QString where = client_.Host() + QLatin1Char(':') + QString::number(client_.Port());
    switch (state) {
        case KissClient::State::Connected:
            Log(LogLevel::Info, text);
            break;
        case KissClient::State::Reconnecting:
            if (before == KissClient::State::Connected) {
                Log(LogLevel::Warning, QStringLiteral("disconnected from ") + where +
                                           QStringLiteral(": ") + client_.LastError());
                Log(LogLevel::Info, text.section(QLatin1Char(':'), 0, 0));
            } else {
                Log(LogLevel::Warning,
                    QStringLiteral("could not connect to ") + where + QStringLiteral("; ") + text);
            }
            break;
        case KissClient::State::Connecting:
        case KissClient::State::Disconnected:
            break;
    }
}

void Station::Report() {
    QString line = QStringLiteral("since the start: %1 beacons received").arg(received_);
    if (forwarder_) {
        line += QStringLiteral(", %1 forwarded; %2 waiting")
                    .arg(forwarder_->Forwarded())
                    .arg(forwarder_->Waiting());
    }
    Log(LogLevel::Info, line);
}

void Station::Print() {
    if (out_.empty()) return;
    if (printing_ && !wiring_.print(out_)) {
        printing_ = false;
        Log(LogLevel::Error,
            QStringLiteral("the standard output takes no more lines; nothing more is printed"));
    }
    out_.clear();
}

void Station::Log(LogLevel level, const QString& text) const {
    const QByteArray bytes = text.toUtf8();
    wiring_.log(level, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace kestrin
