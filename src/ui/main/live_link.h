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
#include "reception/archive_service.h"
#include "reception/reception.h"

namespace kestrin {

class LoadController;
class LoadView;
class Session;

// The window's side of the live reception: the dialogs, the title and the display refresh.
// While connected, the link is one running load: it starts like a capture load when the first
// bytes arrive (a link that never delivers leaves the loaded records alone), every beacon goes
// through the same handlers, the after-file displays catch up once a second, and every byte
// received is recorded as a capture, so the pass can be opened again later. While the link
// runs and the session's settings share beacons, each reception is queued in the archive for
// the telemetry servers and sent by a forwarder of the window's own; the receptions still
// waiting are counted in the title beside the link's state.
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
    // nothing is shared. It must outlive the link; it is used from the next connection on.
    void SetArchive(ArchiveService* archive) { archive_ = archive; }
    // The reception's waits and clocks for the next connection, which tests shorten.
    void SetReceptionWiring(Reception::Wiring wiring) { wiring_ = std::move(wiring); }

    // "Connect to TNC...": asks host and port, remembers them in conf.ini and connects.
    void ConnectToTnc();
    // "Disconnect": ends the link and the live load.
    void Disconnect();
    // The session's sharing settings changed: a running link shares by the new ones from the
    // next beacon on.
    void SharingChanged();

    bool IsLive() const { return reception_ != nullptr; }
    // The running link's reception; none while no link runs.
    Reception* reception() const { return reception_.get(); }
    // The window's forwarder while the link runs and shares; none otherwise.
    const SidsForwarder* Forwarder() const {
        return reception_ ? reception_->Forwarder() : nullptr;
    }
    // The capture the link records into; empty before the first bytes.
    QString RecordingPath() const { return reception_ ? reception_->RecordingPath() : QString(); }

  private:
    // A file load asked for while live: true when the user chose to disconnect.
    bool EndForFileLoad();
    // Shares by the session's sharing settings, or says why it cannot.
    void StartSharing();
    void ShowState();

    Session& session_;
    LoadController& load_;
    LoadView& view_;
    QString settings_path_;
    QString recording_folder_;
    ArchiveService* archive_ = nullptr;
    Reception::Wiring wiring_;
    std::unique_ptr<Reception> reception_;
    QString link_state_;
    QTimer refresh_timer_;
    Endpoint last_;
    EndpointAsker ask_endpoint_;
    Question ask_;
};

}  // namespace kestrin
