/*
 * Runs a live link to a KISS TCP server. ConnectToTnc asks for a host and port and stores them in
 * the settings file. It then starts a live load, a feed that passes the client's data into the
 * session and a recorder writing a capture file, and only then connects the client and starts a
 * one-second timer. Each tick refreshes the live displays and flushes the feed's archive.
 * Disconnect tears this down, and the load controller calls EndForFileLoad before a file load,
 * which asks the user first.
 */
#include "ui/live_link.h"

#include <QDateTime>
#include <QInputDialog>
#include <QMessageBox>

#include "net/capture_recorder.h"
#include "output/file_locations.h"
#include "output/settings.h"
#include "output/settings_file.h"
#include "session/session.h"
#include "ui/load_controller.h"
#include "ui/load_view.h"
#include "ui/qt_text.h"

namespace kestrin {

namespace {

constexpr int kLiveRefreshMs = 1000;

}  // namespace

// last_ starts from the stored TNC host and port, so the first dialog offers those values.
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
    // Once a second the displays catch up and the archive takes what arrived.
    connect(&refresh_timer_, &QTimer::timeout, this, [this] {
        load_.RefreshLive();
        // feed_ is set only between ConnectToTnc and Disconnect, so a tick without a feed only
        // refreshes.
        if (feed_) feed_->FlushArchive();
    });
    // The link's state goes into the title, seen whichever tab is in front; the status line
    // keeps the last message of a load or a command.
    connect(client_, &KissClient::StateChanged, this,
            [this](KissClient::State, const QString& text) {
                if (IsLive()) view_.ShowLinkState(text);
            });
    // The load controller gets back whether the link was ended, and so whether its file load may
    // go on.
    load_.SetLiveEnder([this] { return EndForFileLoad(); });

    ask_endpoint_ = [this](const Endpoint& last) -> std::optional<Endpoint> {
        bool ok = false;
        const QString host = QInputDialog::getText(view_.Window(), QStringLiteral("Connect to TNC"),
                                                   QStringLiteral("Host of the KISS TCP server:"),
                                                   QLineEdit::Normal, last.host, &ok);
        // Cancelling or entering a blank host gives no endpoint, and nothing is connected.
        if (!ok || host.trimmed().isEmpty()) return std::nullopt;
        // The port is limited to 1 through 65535, so the cast to quint16 below cannot wrap.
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
    // A second connect while live, or while a file is loading, is ignored.
    if (IsLive() || load_.IsLoading()) return;
    const std::optional<Endpoint> endpoint = ask_endpoint_(last_);
    if (!endpoint) return;
    last_ = *endpoint;
    const std::string host = last_.host.toStdString();
    const std::string port = std::to_string(last_.port);
    const SettingValue link_settings[] = {{"TNC_HOST", host}, {"TNC_PORT", port}};
    // A failure to store the settings does not stop the connection; it is reported on the status
    // line further down.
    const std::optional<FileError> settings_error =
        StoreSettings(ToFileSystemPath(settings_path_), link_settings);

    // Each connection records into a new file named from the current UTC time.
    recording_path_ =
        recording_folder_ + "/" + CaptureRecorder::LiveCaptureName(QDateTime::currentDateTimeUtc());
    LoadListener& listener = load_.BeginLive(recording_path_);
    StreamOrigin origin;
    origin.source = "tnc:" + ToCp1252(last_.host) + ":" + std::to_string(last_.port);
    feed_ = std::make_unique<LiveKissFeed>(session_, listener, std::move(origin));
    feed_->Follow(*client_);

    // The installed program records into the user's data folder, made at the first link.
    MakeFolder(ToFileSystemPath(recording_folder_));  // a failure shows when the file opens
    recorder_ = std::make_unique<CaptureRecorder>(recording_path_);
    // If the file cannot be opened, live decoding still goes on without a recording, and
    // recording_path_ is cleared.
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

    // The client connects only after the feed and the recorder follow it, so none of its data
    // arrives before they are listening.
    client_->SetHost(last_.host);
    client_->SetPort(last_.port);
    client_->Connect();
    refresh_timer_.start();
}

void LiveLink::Disconnect() {
    if (!IsLive()) return;
    client_->Disconnect();
    refresh_timer_.stop();
    feed_.reset();
    if (recorder_) recorder_->Close();
    recorder_.reset();
    load_.EndLive();
    // Passing no state clears the link's state from the title.
    view_.ShowLinkState(std::nullopt);
}

bool LiveLink::EndForFileLoad() {
    // Answering No keeps the link and refuses the file load.
    if (!ask_(
            QStringLiteral("Live beacons are coming in from the TNC. Disconnect to load files?"))) {
        return false;
    }
    Disconnect();
    return true;
}

}  // namespace kestrin
