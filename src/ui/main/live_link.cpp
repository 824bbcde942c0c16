/*
 * Runs the window's live link to a TNC. ConnectToTnc asks for the endpoint and stores it. It
 * creates a Reception whose signals feed the title and status line, begins the live load, starts
 * sharing and the reception, then a one-second display refresh. Disconnect undoes this, reporting
 * the recording and beacons left in the journal. The link is live exactly while reception_ is set;
 * setters can replace the dialogs.
 */
#include "ui/main/live_link.h"

#include <QInputDialog>
#include <QMessageBox>

#include "session/session.h"
#include "settings/file_locations.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/sharing.h"
#include "ui/common/qt_text.h"
#include "ui/main/load_controller.h"
#include "ui/main/load_view.h"

namespace kestrin {

namespace {

constexpr int kLiveRefreshMs = 1000;

}  // namespace

// The first dialog offers the TNC from the session's settings.
LiveLink::LiveLink(Session& session, LoadController& load, LoadView& view, QString settings_path,
                   QString recording_folder, QObject* parent)
    : QObject(parent),
      session_(session),
      load_(load),
      view_(view),
      settings_path_(std::move(settings_path)),
      recording_folder_(std::move(recording_folder)),
      last_{QString::fromStdString(session.settings().tnc_host),
            static_cast<quint16>(session.settings().tnc_port)} {
    refresh_timer_.setInterval(kLiveRefreshMs);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { load_.RefreshLive(); });
    // A file load asked for while live goes through EndForFileLoad, which may end the link.
    load_.SetLiveEnder([this] { return EndForFileLoad(); });

    // Cancelling either dialog or leaving the host blank gives none; the host is trimmed and the
    // port kept within 1 to 65535.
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
    // Only a Yes answer counts as true.
    ask_ = [this](const QString& text) {
        return QMessageBox::question(view_.Window(), QStringLiteral("KESTRIN Telemetry Decoder"),
                                     text) == QMessageBox::Yes;
    };
}

LiveLink::~LiveLink() {
    // The link's last words would reach a window that is going away.
    if (reception_) reception_->disconnect(this);
}

void LiveLink::ConnectToTnc() {
    // No second link, and none while a file load runs.
    if (IsLive() || load_.IsLoading()) return;
    const std::optional<Endpoint> endpoint = ask_endpoint_(last_);
    if (!endpoint) return;
    // Kept even when storing fails, so the next dialog offers it.
    last_ = *endpoint;
    const std::string host = last_.host.toStdString();
    const std::string port = std::to_string(last_.port);
    const SettingValue link_settings[] = {{"TNC_HOST", host}, {"TNC_PORT", port}};
    const std::optional<FileError> settings_error =
        StoreSettings(ToFileSystemPath(settings_path_), link_settings);

    // The signals are connected before Start, so the first state change reaches the title.
    reception_ = std::make_unique<Reception>(session_, archive_, QStringLiteral("window"), wiring_);
    // The link's state goes into the title, seen whichever tab is in front; the status line
    // keeps the last message of a load or a command.
    connect(reception_.get(), &Reception::LinkStateChanged, this,
            [this](KissClient::State, const QString& text) {
                link_state_ = text;
                ShowState();
            });
    connect(reception_.get(), &Reception::WaitingChanged, this, &LiveLink::ShowState);
    connect(reception_.get(), &Reception::Notice, this,
            [this](const QString& text) { view_.SetStatusText(text); });
    // Cleared so nothing is shown until this link reports a state.
    link_state_.clear();
    load_.BeginLive();
    StartSharing();
    // Set after StartSharing, so this message replaces any sharing message in the status line.
    if (settings_error) {
        view_.SetStatusText(QString::fromStdString(settings_error->path) +
                            ": the TNC's host and port were not stored: " +
                            QString::fromStdString(settings_error->reason));
    }
    // The installed program records into the user's data folder, made at the first link.
    MakeFolder(ToFileSystemPath(recording_folder_));  // a failure shows when the file is made
    // The callback gives the reception the listener of a live stream on its recording path; the
    // load begins only when it is called.
    reception_->Start(last_.host, last_.port, recording_folder_, [this]() -> LoadListener& {
        return load_.StartLiveStream(reception_->RecordingPath());
    });
    refresh_timer_.start();
}

void LiveLink::Disconnect() {
    if (!IsLive()) return;
    // Stopped first, so no refresh runs while the link is torn down.
    refresh_timer_.stop();
    // The last beacons written out, with their queue entries; what the servers have not
    // taken yet waits in the archive for the next link, or for a station on the same archive.
    reception_->Stop();
    const QString recording = reception_->RecordingPath();
    // Empty when no bytes arrived, leaving nothing to report.
    if (!recording.isEmpty()) {
        view_.SetStatusText(QStringLiteral("%1: %2 beacons recorded")
                                .arg(recording)
                                .arg(reception_->BeaconsRecorded()));
    }
    if (archive_ != nullptr) {
        // Those the archive has not taken yet are safe in its journal; the user is told.
        const ArchiveService::State archive = archive_->Current();
        // When both apply, this message replaces the recording one.
        if (archive.in_journal > 0) {
            view_.SetStatusText(QStringLiteral("%1 beacons wait in the journal for the archive")
                                    .arg(archive.in_journal));
        }
    }
    // Reset before EndLive, so IsLive is already false when the live load ends.
    reception_.reset();
    load_.EndLive();
    view_.ShowLinkState(std::nullopt);
}

void LiveLink::SharingChanged() {
    if (!IsLive()) return;
    StartSharing();
    ShowState();
}

void LiveLink::StartSharing() {
    // On a problem, the first one is shown and the reception gets default sharing settings in
    // place of the previous ones.
    const SharingCheck check = CheckSharing(session_.settings());
    if (!check.problems.empty()) {
        view_.SetStatusText(QStringLiteral("The beacons are not shared: ") +
                            QString::fromStdString(check.problems.front().message));
        reception_->ShareTo(SharingSettings{});
        return;
    }
    // ShareTo answers a reason when it cannot share by these settings.
    if (std::optional<QString> problem = reception_->ShareTo(check.sharing)) {
        view_.SetStatusText(QStringLiteral("The beacons are not shared: ") + *problem +
                            QStringLiteral("."));
    }
}

void LiveLink::ShowState() {
    // Nothing is shown until the link has reported a state.
    if (!IsLive() || link_state_.isEmpty()) return;
    const SidsForwarder* forwarder = reception_->Forwarder();
    // Without a forwarder the state is shown with no waiting count.
    if (!forwarder) {
        view_.ShowLinkState(link_state_);
        return;
    }
    view_.ShowLinkState(link_state_ +
                        QStringLiteral("; %1 waiting to be shared").arg(forwarder->Waiting()));
}

bool LiveLink::EndForFileLoad() {
    if (!ask_(
            QStringLiteral("Live beacons are coming in from the TNC. Disconnect to load files?"))) {
        return false;
    }
    // Ended before answering true, so the file load starts with no link running.
    Disconnect();
    return true;
}

}  // namespace kestrin
