#include "ui/main/live_link.h"

#include <QDateTime>
#include <QInputDialog>
#include <QMessageBox>

#include "net/capture_recorder.h"
#include "session/session.h"
#include "settings/file_locations.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "sids/sharing.h"
#include "ui/common/qt_text.h"
#include "ui/main/load_controller.h"
#include "ui/main/load_view.h"

namespace kestrin {

namespace {

constexpr int kLiveRefreshMs = 1000;

}  // namespace

LiveLink::LiveLink(Session& session, LoadController& load, LoadView& view, QString settings_path,
                   QString recording_folder, QObject* parent)
    : QObject(parent),
      session_(session),
      load_(load),
      view_(view),
      settings_path_(std::move(settings_path)),
      recording_folder_(std::move(recording_folder)),
      client_(new KissClient(this)),
      last_{QString::fromStdString(session.settings().tnc_host),
            static_cast<quint16>(session.settings().tnc_port)} {
    refresh_timer_.setInterval(kLiveRefreshMs);
    // Once a second the displays catch up and the archive takes what arrived; a quiet link
    // (hours between passes) leaves the archive alone.
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        load_.RefreshLive();
        if (!feed_ || feed_->BytesFed() == archived_bytes_) return;
        archived_bytes_ = feed_->BytesFed();
        feed_->FlushArchive();
        if (forwarder_) forwarder_->Wake();
    });
    // The link's state goes into the title, seen whichever tab is in front; the status line
    // keeps the last message of a load or a command.
    connect(client_, &KissClient::StateChanged, this,
            [this](KissClient::State, const QString& text) {
                link_state_ = text;
                ShowState();
            });
    load_.SetLiveEnder([this] { return EndForFileLoad(); });

    ask_endpoint_ = [this](const Endpoint& last) -> std::optional<Endpoint> {
        bool ok = false;
        const QString host = QInputDialog::getText(view_.Window(), QStringLiteral("Connect to TNC"),
                                                   QStringLiteral("Host of the KISS TCP server:"),
                                                   QLineEdit::Normal, last.host, &ok);
        if (!ok || host.trimmed().isEmpty()) return std::nullopt;
        const int port = QInputDialog::getInt(view_.Window(), QStringLiteral("Connect to TNC"),
                                              QStringLiteral("Port:"), last.port, 1, 65535, 1, &ok);
        if (!ok) return std::nullopt;
        return Endpoint{host.trimmed(), static_cast<quint16>(port)};
    };
    ask_ = [this](const QString& text) {
        return QMessageBox::question(view_.Window(), QStringLiteral("KESTRIN Telemetry Decoder"),
                                     text) == QMessageBox::Yes;
    };
}

LiveLink::~LiveLink() = default;

void LiveLink::ConnectToTnc() {
    if (IsLive() || load_.IsLoading()) return;
    const std::optional<Endpoint> endpoint = ask_endpoint_(last_);
    if (!endpoint) return;
    last_ = *endpoint;
    const std::string host = last_.host.toStdString();
    const std::string port = std::to_string(last_.port);
    const SettingValue link_settings[] = {{"TNC_HOST", host}, {"TNC_PORT", port}};
    const std::optional<FileError> settings_error =
        StoreSettings(ToFileSystemPath(settings_path_), link_settings);

    recording_path_ =
        recording_folder_ + "/" + CaptureRecorder::LiveCaptureName(QDateTime::currentDateTimeUtc());
    LoadListener& listener = load_.BeginLive(recording_path_);
    StreamOrigin origin;
    origin.source = "tnc:" + ToCp1252(last_.host) + ":" + std::to_string(last_.port);
    feed_ = std::make_unique<LiveKissFeed>(session_, listener, std::move(origin));
    archived_bytes_ = 0;
    feed_->Follow(*client_);
    link_state_.clear();
    StartSharing();

    // The installed program records into the user's data folder, made at the first link.
    MakeFolder(ToFileSystemPath(recording_folder_));  // a failure shows when the file opens
    recorder_ = std::make_unique<CaptureRecorder>(recording_path_);
    if (recorder_->Open()) {
        recorder_->Follow(*client_);
        connect(recorder_.get(), &CaptureRecorder::RecordingFailed, this,
                [this](const QString& reason) {
                    view_.SetStatusText(recording_path_ + " could not be written: " + reason);
                });
    } else {
        view_.SetStatusText(recording_path_ + " could not be written: " + recorder_->ErrorText());
        recorder_.reset();
        recording_path_.clear();
    }
    if (settings_error) {
        view_.SetStatusText(QString::fromStdString(settings_error->path) +
                            ": the TNC's host and port were not stored: " +
                            QString::fromStdString(settings_error->reason));
    }

    client_->SetHost(last_.host);
    client_->SetPort(last_.port);
    client_->Connect();
    refresh_timer_.start();
}

void LiveLink::Disconnect() {
    if (!IsLive()) return;
    client_->Disconnect();
    refresh_timer_.stop();
    feed_.reset();  // the last beacons written out, with their queue entries
    // What the servers have not taken yet waits in the archive for the next link, or for a
    // station on the same archive.
    StopSharing();
    if (recorder_) recorder_->Close();
    recorder_.reset();
    load_.EndLive();
    view_.ShowLinkState(std::nullopt);
}

void LiveLink::SharingChanged() {
    if (!IsLive()) return;
    feed_->FlushArchive();  // the beacons so far are queued as they were received
    StopSharing();
    StartSharing();
    ShowState();
}

void LiveLink::StartSharing() {
    const SharingCheck check = CheckSharing(session_.settings());
    std::vector<std::string> servers;
    if (!check.problems.empty()) {
        view_.SetStatusText(QStringLiteral("The beacons are not shared: ") +
                            QString::fromStdString(check.problems.front().message));
    } else if (check.sharing.On() && archive_ == nullptr) {
        view_.SetStatusText(QStringLiteral(
            "The beacons are not shared: the archive that keeps them waiting is not open."));
    } else if (check.sharing.On()) {
        forwarder_ = std::make_unique<SidsForwarder>(
            *archive_, check.sharing, SidsForwarder::SenderId(QStringLiteral("window")));
        connect(forwarder_.get(), &SidsForwarder::WaitingChanged, this, &LiveLink::ShowState);
        connect(forwarder_.get(), &SidsForwarder::Event, this,
                [this](const QString& line) { view_.SetStatusText(line); });
        forwarder_->Start();
        servers = check.sharing.ServerNames();
    }
    feed_->ForwardTo(std::move(servers));
}

void LiveLink::StopSharing() {
    if (!forwarder_) return;
    forwarder_->Stop();
    forwarder_.reset();
}

void LiveLink::ShowState() {
    if (!IsLive() || link_state_.isEmpty()) return;
    if (!forwarder_) {
        view_.ShowLinkState(link_state_);
        return;
    }
    view_.ShowLinkState(link_state_ +
                        QStringLiteral("; %1 waiting to be shared").arg(forwarder_->Waiting()));
}

bool LiveLink::EndForFileLoad() {
    if (!ask_(
            QStringLiteral("Live beacons are coming in from the TNC. Disconnect to load files?"))) {
        return false;
    }
    Disconnect();
    return true;
}

}  // namespace kestrin
