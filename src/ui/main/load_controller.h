#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "session/load.h"
#include "session/session.h"

namespace kestrin {

class LoadView;

// The two load commands of the File menu and the loads started from the command line or by
// dropped files: choose, sort the paths, then the core's load path with a listener that
// shows the progress and refreshes after each file. A load lets the window process its events
// once per beacon, so it stays live; a load asked for while one runs is ignored, and closing
// the window ends the load at its next beacon.
class LoadController : public QObject {
    Q_OBJECT
  public:
    // Asks for files of a format: the chosen paths, or none when the user cancelled.
    using FileChooser = std::function<std::optional<QStringList>(InputFormat)>;
    // Shows a message box with the program's title.
    using MessageShower = std::function<void(const QString& text)>;

    LoadController(Session& session, LoadView& view, QObject* parent);
    ~LoadController() override;

    void SetFileChooser(FileChooser chooser) { choose_files_ = std::move(chooser); }
    void SetMessageShower(MessageShower shower) { show_message_ = std::move(shower); }

    // File > Open KISS File and File > Open Text File.
    void OpenKissFiles();
    void OpenTextLogs();
    // Files named on the command line or dropped on the window, as if chosen in the dialog:
    // captures by their ".kss" name, the rest as text logs.
    void LoadPaths(const QStringList& paths);
    // The newest 15000 beacons of an archive's range as one load ("Load into window").
    void LoadArchiveRange(Archive& archive, const TimeRange& range);

    bool IsLoading() const { return loading_; }
    // Ends a running load at its next beacon (the window is closing).
    void Abort() { abort_ = true; }
    // The file being or last loaded; empty before the first load.
    const QString& CurrentFile() const { return current_file_; }
    // Where the file dialogs open: the folder of the last files loaded; empty (the current
    // folder) before the first.
    const QString& LastFolder() const { return last_folder_; }

    // --- A live link is one running load: it starts like a capture load and its beacons go
    // through the load path's stream, but they arrive from the window's own event loop, so the
    // after-file displays catch up on the link's timer instead of after each file.
    // Starts it when connecting: other loads wait, and nothing shown changes yet.
    void BeginLive();
    // The link's first bytes arrived: the displays are reset as for a load, and
    // `current_file` names its recording. The listener stays valid until EndLive.
    LoadListener& StartLiveStream(const QString& current_file);
    // The refresh once new beacons arrived: summaries and chart follow, the user's frame and
    // value stay.
    void RefreshLive();
    void EndLive();
    bool IsLive() const { return live_listener_ != nullptr; }
    // Asked when a file load is chosen while live: true when the link was ended.
    void SetLiveEnder(std::function<bool()> ender) { end_live_ = std::move(ender); }

    // The text a multi-selection dialog returns for `paths` (the one path, or the folder and
    // the names separated by NUL characters), which must fit its 2048-character buffer.
    static QString SelectionText(const QStringList& paths);

  signals:
    void LoadFinished();

  protected:
    // Holds the window's paints between two screen frames while a load runs.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // While it lives a load runs: the controller is busy, and at its end the held paints go.
    struct LoadingScope {
        explicit LoadingScope(LoadController& load);
        ~LoadingScope();
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;
        LoadController& load;
    };

    class ViewListener;
    class FileListener;
    class ArchiveListener;
    class LiveListener;

    // Whether a load may start now; a live link is ended for it when the user agrees.
    bool MayStartLoad();
    // Runs one load; `chosen` gives the paths (none: cancelled), and only then does anything
    // change.
    void RunLoad(bool text_reset, const std::function<std::optional<QStringList>()>& chosen,
                 const std::function<InputFormat(const QString&)>& format_of);
    void ResetForLoad(bool text_reset);
    void RefreshAfterFile();
    // The type summary and the time span.
    void RefreshSummaries();
    // "FrameCount | rows" in the count label.
    void ShowReportCount();
    // The status line's word that the store is full, when more beacons came than it holds
    // (the load's FrameCount, or `counted` beacons of an archive range).
    void TellStoreLimit();
    void TellStoreLimit(std::int64_t counted);
    // Lets the window handle its events; false once the window is closing. Input, posted
    // events and sockets are handled every time; timers and paints once per screen frame.
    bool ProcessEvents();
    void HoldPaints(bool hold);
    void ReleaseHeldPaint();
    // Writes the per-beacon displays, at most once per screen frame (and when forced).
    void ShowProgress(bool force);

    Session& session_;
    LoadView& view_;
    FileChooser choose_files_;
    MessageShower show_message_;
    QString current_file_;
    QString last_folder_;
    bool loading_ = false;
    bool abort_ = false;
    bool limit_told_ = false;
    std::unique_ptr<LiveListener> live_listener_;
    bool live_beacons_unshown_ = false;
    std::function<bool()> end_live_;

    // What the per-beacon notifications want shown, written by ShowProgress.
    std::optional<QString> pending_counter_;
    std::optional<int> pending_maximum_;
    QElapsedTimer since_progress_;

    // Paint coalescing: a beacon takes microseconds, a paint of the window a millisecond.
    QElapsedTimer since_frame_;
    bool holding_paints_ = false;
    bool paint_held_ = false;
};

}  // namespace kestrin
