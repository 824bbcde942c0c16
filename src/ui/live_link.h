#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "net/kiss_client.h"

namespace kestrin {

class CaptureRecorder;
class LoadController;
class LoadView;
class Session;

// Live beacons from a sound modem or TNC serving KISS over TCP. While connected, the link is
// one running load: it starts like a capture load, every beacon goes through the same
// handlers, the after-file displays catch up once a second, and every byte received is
// recorded as a capture beside the program, so the pass can be opened again later.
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

    // "Connect to TNC...": asks host and port, remembers them in conf.ini and connects.
    void ConnectToTnc();
    // "Disconnect": ends the link and the live load.
    void Disconnect();

    bool IsLive() const { return feed_ != nullptr; }
    KissClient& client() { return *client_; }
    // The capture the link records into; empty when not recording.
    QString RecordingPath() const { return recording_path_; }

  private:
    // A file load asked for while live: true when the user chose to disconnect.
    bool EndForFileLoad();

    Session& session_;
    LoadController& load_;
    LoadView& view_;
    QString settings_path_;
    QString recording_folder_;
    KissClient* client_;
    std::unique_ptr<LiveKissFeed> feed_;
    std::unique_ptr<CaptureRecorder> recorder_;
    QTimer refresh_timer_;
    Endpoint last_;
    QString recording_path_;
    EndpointAsker ask_endpoint_;
    Question ask_;
};

}  // namespace kestrin
