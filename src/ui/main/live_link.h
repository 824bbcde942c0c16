#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "net/kiss_client.h"
#include "net/sids_forwarder.h"

namespace kestrin {

class Archive;
class CaptureRecorder;
class LoadController;
class LoadView;
class Session;

// Live beacons from a sound modem or TNC serving KISS over TCP. While connected, the link is
// one running load: it starts like a capture load, every beacon goes through the same
// handlers, the after-file displays catch up once a second, and every byte received is
// recorded as a capture beside the program, so the pass can be opened again later.
// While the link runs and the session's settings share beacons, each reception is queued in
// the archive for the telemetry servers and sent by a forwarder of the window's own; the
// receptions still waiting are counted in the title beside the link's state.
class LiveLink : public QObject {
    Q_OBJECT
  public:
    struct Endpoint {
        QString host;
        quint16 port;
    };
    // Asks for the TNC's host and port, offering the last ones; none when cancelled.
    using EndpointAsker = std::function<std::optional<Endpoint>(const Endpoint& last)>;
    // Asks a yes/no question.
    using Question = std::function<bool(const QString& text)>;

    // Records into `recording_folder` and remembers the TNC in the settings file
    // `settings_path`; the last TNC comes from the session's settings.
    LiveLink(Session& session, LoadController& load, LoadView& view, QString settings_path,
             QString recording_folder, QObject* parent);
    ~LiveLink() override;

    void SetEndpointAsker(EndpointAsker asker) { ask_endpoint_ = std::move(asker); }
    void SetQuestion(Question question) { ask_ = std::move(question); }
    // The archive the beacons and the forward queue go into; none: the archive is off, and
    // nothing is shared. It must outlive the link.
    void SetArchive(Archive* archive) { archive_ = archive; }

    // "Connect to TNC...": asks host and port, remembers them in conf.ini and connects.
    void ConnectToTnc();
    // "Disconnect": ends the link and the live load.
    void Disconnect();
    // The session's sharing settings changed: a running link shares by the new ones from the
    // next beacon on.
    void SharingChanged();

    bool IsLive() const { return feed_ != nullptr; }
    KissClient& client() { return *client_; }
    // The window's forwarder while the link runs and shares; none otherwise.
    const SidsForwarder* Forwarder() const { return forwarder_.get(); }
    // The capture the link records into; empty when not recording.
    QString RecordingPath() const { return recording_path_; }

  private:
    // A file load asked for while live: true when the user chose to disconnect.
    bool EndForFileLoad();
    // Starts forwarding by the session's sharing settings, or says why it cannot.
    void StartSharing();
    void StopSharing();
    void ShowState();

    Session& session_;
    LoadController& load_;
    LoadView& view_;
    QString settings_path_;
    QString recording_folder_;
    KissClient* client_;
    std::unique_ptr<LiveKissFeed> feed_;
    std::unique_ptr<CaptureRecorder> recorder_;
    Archive* archive_ = nullptr;
    std::unique_ptr<SidsForwarder> forwarder_;
    QString link_state_;
    QTimer refresh_timer_;
    qint64 archived_bytes_ = 0;  // what the feed had taken at the last archive write
    Endpoint last_;
    QString recording_path_;
    EndpointAsker ask_endpoint_;
    Question ask_;
};

}  // namespace kestrin
