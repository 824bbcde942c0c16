#include "ui/main/load_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "adsb/report_list.h"
#include "model/numbers.h"
#include "ui/common/qt_text.h"
#include "ui/main/load_view.h"

namespace kestrin {

namespace {

constexpr int kFileNameBufferSize = 2048;
constexpr qint64 kScreenFrameMs = 16;
const char* const kTooManyFilesText = "Es wurden zu viele Dateien ausgew\u00e4hlt!";

// The pointer is the hourglass while a capture is read and refreshed.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// What every load shows of its report rows and its archive, whatever it reads.
class LoadController::ViewListener : public LoadListener {
  public:
    explicit ViewListener(LoadController& load) : load_(load) {}
    void ReportRowInserting(std::size_t position) override {
        load_.view_.ReportRowInserting(position);
    }
    void ReportRowInserted(std::size_t position) override {
        load_.view_.ReportRowInserted(position);
    }
    void ArchiveFailed(const ArchiveError& error) override {
        load_.view_.ShowArchiveFailure(error);
    }

  protected:
    LoadController& load_;
};

// A file load's notifications: a capture shows its running count and lets the window run at
// every count; a text log grows the browser's range and lets the window run when a beacon is
// done. After each file the dependent displays are refreshed, also after a failing one.
class LoadController::FileListener final : public ViewListener {
  public:
    explicit FileListener(LoadController& load) : ViewListener(load) {}

    void FileStarting(const LoadInput& input) override {
        format_ = input.format;
        counted_before_ = load_.session_.store().FrameCount();
        load_.current_file_ = FromFileSystemPath(input.path);
        load_.view_.SetStatusText(load_.current_file_);
        load_.ProcessEvents();
        if (format_ == InputFormat::Kiss) hourglass_.emplace();
    }

    bool BeaconCounted(int frame_count) override {
        if (format_ == InputFormat::Kiss) {
            load_.pending_counter_ = QString::fromStdString(NumberText(frame_count));
            load_.ShowProgress(false);
            return load_.ProcessEvents();
        }
        load_.pending_maximum_ = frame_count;
        load_.ShowProgress(false);
        return !load_.abort_;
    }

    bool BeaconDone(const DecodedBeacon&) override {
        load_.ShowReportCount();
        if (format_ == InputFormat::TextLog) return load_.ProcessEvents();
        return !load_.abort_;
    }

    void LineEndsMixed(const LoadInput& input, const MixedLineEnds& mixed) override {
        load_.view_.TellWarning(FromFileSystemPath(MixedLineEndsText(input.path, mixed)));
    }

    void FileDone(const LoadInput&, const std::optional<FileError>& error) override {
        load_.ShowProgress(true);
        load_.RefreshAfterFile();
        hourglass_.reset();
        if (error) {
            load_.view_.SetStatusText(load_.current_file_ + ": " +
                                      QString::fromStdString(error->reason));
        } else if (load_.session_.store().FrameCount() == counted_before_) {
            load_.view_.SetStatusText(load_.current_file_ + QStringLiteral(": no beacons found"));
        } else {
            load_.TellStoreLimit();
        }
    }

  private:
    InputFormat format_ = InputFormat::Kiss;
    int counted_before_ = 0;
    std::optional<WaitCursor> hourglass_;
};

// An archive range's notifications: the running count, and the window runs at every beacon,
// as for a capture.
class LoadController::ArchiveListener final : public ViewListener {
  public:
    explicit ArchiveListener(LoadController& load) : ViewListener(load) {}
    bool BeaconCounted(int frame_count) override {
        load_.pending_counter_ = QString::fromStdString(NumberText(frame_count));
        load_.ShowProgress(false);
        return load_.ProcessEvents();
    }
    bool BeaconDone(const DecodedBeacon&) override {
        load_.ShowReportCount();
        return !load_.abort_;
    }
};

// A live link's notifications. No event processing here: live beacons already arrive from
// the event loop. The browser grows with them, so the counter reads "#n / N" throughout.
class LoadController::LiveListener final : public ViewListener {
  public:
    explicit LiveListener(LoadController& load) : ViewListener(load) {}

    // The browser may move onto the newest frame: only once its record is decoded.
    bool BeaconDone(const DecodedBeacon&) override {
        load_.pending_maximum_ = load_.session_.store().FrameCount();
        load_.live_beacons_unshown_ = true;
        load_.ShowProgress(false);
        load_.ShowReportCount();
        return true;
    }
};

LoadController::LoadController(Session& session, LoadView& view, QObject* parent)
    : QObject(parent), session_(session), view_(view) {
    choose_files_ = [this](InputFormat format) -> std::optional<QStringList> {
        const QString filter = format == InputFormat::Kiss
                                   ? QStringLiteral("KISS Files (*.kss);;All Files (*)")
                                   : QStringLiteral("Text Files (*.txt);;All Files (*)");
        const QStringList paths =
            QFileDialog::getOpenFileNames(view_.Window(), QString(), last_folder_, filter);
        if (paths.isEmpty()) return std::nullopt;
        return paths;
    };
    show_message_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KESTRIN Telemetry Decoder"), text,
                        QMessageBox::Ok, view_.Window());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
}

LoadController::~LoadController() = default;

void LoadController::OpenKissFiles() {
    RunLoad(
        false, [this] { return choose_files_(InputFormat::Kiss); },
        [](const QString&) { return InputFormat::Kiss; });
}

void LoadController::OpenTextLogs() {
    RunLoad(
        true, [this] { return choose_files_(InputFormat::TextLog); },
        [](const QString&) { return InputFormat::TextLog; });
}

void LoadController::LoadPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const auto format_of = [](const QString& path) { return FormatOfPath(ToFileSystemPath(path)); };
    const bool any_text_log = std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
        return format_of(path) == InputFormat::TextLog;
    });
    RunLoad(
        any_text_log, [paths] { return std::optional<QStringList>(paths); }, format_of);
}

QString LoadController::SelectionText(const QStringList& paths) {
    if (paths.size() == 1) return paths.front();
    QString text = QFileInfo(paths.front()).absolutePath();
    for (const QString& path : paths) text += QChar(0) + QFileInfo(path).fileName();
    return text;
}

bool LoadController::MayStartLoad() {
    if (IsLive() && (!end_live_ || !end_live_())) return false;
    return !loading_;  // the question let the window run, and something else may have started
}

LoadController::LoadingScope::LoadingScope(LoadController& load) : load(load) {
    load.loading_ = true;
    load.abort_ = false;
    load.pending_counter_.reset();  // a load that was ended may have left some
    load.pending_maximum_.reset();
}

LoadController::LoadingScope::~LoadingScope() {
    load.HoldPaints(false);
    load.loading_ = false;
}

void LoadController::LoadArchiveRange(Archive& archive, const TimeRange& range) {
    if ((loading_ && !IsLive()) || !MayStartLoad()) return;
    const LoadingScope loading(*this);

    ResetForLoad(false);
    // The archive is no input file: snapshots and reports have nothing to be named after.
    current_file_.clear();
    view_.ShowInputList({});
    view_.SetStatusText(QStringLiteral("loading from the archive"));
    HoldPaints(true);
    ArchiveListener listener(*this);
    const LoadOutcome outcome = kestrin::LoadArchiveRange(session_, archive, range, listener);
    if (outcome.stopped) return;  // the window is closing
    ShowProgress(true);
    RefreshAfterFile();
    const int loaded = session_.store().FrameCount();
    if (outcome.beacons_in_range > kMaxFrames) {
        TellStoreLimit(outcome.beacons_in_range);
    } else {
        view_.SetStatusText((loaded == 1 ? QStringLiteral("%1 beacon loaded from the archive")
                                         : QStringLiteral("%1 beacons loaded from the archive"))
                                .arg(loaded));
    }
    view_.RefreshDump();
    emit LoadFinished();
}

void LoadController::RunLoad(bool text_reset,
                             const std::function<std::optional<QStringList>()>& chosen,
                             const std::function<InputFormat(const QString&)>& format_of) {
    // Two loads must never interleave their writes; a live link may be ended for a file load.
    if (loading_ && !IsLive()) return;
    // Nothing changes until files are chosen: a cancel, or too many files, leaves the session
    // and every display as they were, and a live link running.
    const std::optional<QStringList> paths = chosen();
    if (!paths || paths->isEmpty()) return;
    if (SelectionText(*paths).size() >= kFileNameBufferSize) {
        show_message_(QString::fromUtf8(kTooManyFilesText));
        return;
    }
    if (!MayStartLoad()) return;

    const LoadingScope loading(*this);
    // The next file dialog opens where these files were.
    last_folder_ = QFileInfo(paths->front()).absolutePath();

    // The paths are read in order without regard to case, whatever order they were picked in.
    QStringList sorted = *paths;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    std::vector<LoadInput> inputs;
    inputs.reserve(static_cast<std::size_t>(sorted.size()));
    for (const QString& path : sorted) inputs.push_back({ToFileSystemPath(path), format_of(path)});

    // What is shown now comes back should no input give a beacon.
    const QString shown_file = current_file_;
    const int shown_record = view_.BrowsedRecord();
    ResetForLoad(text_reset);
    view_.ShowInputList(sorted);
    HoldPaints(true);
    FileListener listener(*this);
    const LoadOutcome outcome = LoadFiles(session_, inputs, listener);
    if (outcome.stopped) return;  // the window is closing
    if (outcome.kept_records) {
        const QString empty_file = current_file_;
        current_file_ = shown_file;
        RefreshSummaries();
        ShowReportCount();
        view_.SetBrowserMaximum(session_.store().FrameCount());
        view_.ReturnToRecord(shown_record);
        view_.PlotSelectedValue(view_.ChartedValue());
        view_.SetStatusText(empty_file +
                            QStringLiteral(": no beacons found; the records shown are kept"));
    }
    view_.RefreshDump();
    emit LoadFinished();
}

void LoadController::ResetForLoad(bool text_reset) {
    limit_told_ = false;
    view_.ResetValueRows();
    if (text_reset) view_.ClearHiddenText();
}

void LoadController::BeginLive() {
    loading_ = true;
    abort_ = false;
    pending_counter_.reset();
    pending_maximum_.reset();
    live_listener_ = std::make_unique<LiveListener>(*this);
    live_beacons_unshown_ = false;
}

LoadListener& LoadController::StartLiveStream(const QString& current_file) {
    if (!live_listener_) BeginLive();
    ResetForLoad(false);
    current_file_ = current_file;
    return *live_listener_;
}

void LoadController::RefreshLive() {
    if (!IsLive() || !live_beacons_unshown_) return;
    live_beacons_unshown_ = false;
    ShowProgress(true);
    // Unlike after a file, the user's frame and value stay: the link may run for hours.
    RefreshSummaries();
    if (!limit_told_) TellStoreLimit();  // once: the status line is the user's otherwise
    view_.PlotSelectedValue(view_.ChartedValue());
    view_.RefreshDump();
}

void LoadController::EndLive() {
    if (!IsLive()) return;
    RefreshLive();
    live_listener_.reset();
    loading_ = false;
    emit LoadFinished();
}

void LoadController::RefreshAfterFile() {
    RefreshSummaries();
    view_.SetBrowserMaximum(session_.store().FrameCount());
    view_.ShowFrameCounter();
    view_.ShowFrame(1);
    // The user's chosen value stays charted from load to load.
    view_.PlotSelectedValue(view_.ChartedValue());
    view_.RefreshDump();
}

void LoadController::RefreshSummaries() {
    QString summary = ToQString(TypeSummaryText(session_.store()));
    summary.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    view_.ShowTypeSummary(summary);
    view_.ShowTimeSpan(ToQString(TimeSpanText(session_.reports())));
}

void LoadController::ShowReportCount() {
    view_.ShowReportCount(QString::fromStdString(
        ReportCountText(session_.store().FrameCount(), session_.reports().size())));
}

void LoadController::TellStoreLimit() {
    TellStoreLimit(session_.store().FrameCount());
}

void LoadController::TellStoreLimit(std::int64_t counted) {
    // The store keeps the first kMaxFrames beacons of a load; the user must know the rest
    // were counted but not kept, and where they are kept after all.
    if (counted <= kMaxFrames) return;
    limit_told_ = true;
    QString text = QStringLiteral("%1 of %2 beacons kept: a load holds at most %1")
                       .arg(kMaxFrames)
                       .arg(counted);
    const ArchiveKeeper* archive = session_.archive();
    if (archive != nullptr && !archive->Failing()) {
        text += QStringLiteral("; the archive holds all %1").arg(counted);
    }
    view_.SetStatusText(text);
}

bool LoadController::ProcessEvents() {
    if (!since_frame_.isValid() || since_frame_.elapsed() >= kScreenFrameMs) {
        since_frame_.start();
        holding_paints_ = false;
        ReleaseHeldPaint();
        QCoreApplication::processEvents();
        holding_paints_ = true;
    } else {
        // A zero-time timer (a view's delayed layout) would otherwise run at every beacon.
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    }
    return !abort_;
}

void LoadController::HoldPaints(bool hold) {
    if (hold == holding_paints_) return;
    holding_paints_ = hold;
    if (hold) {
        since_frame_.invalidate();
        view_.Window()->installEventFilter(this);
    } else {
        view_.Window()->removeEventFilter(this);
        ReleaseHeldPaint();
    }
}

void LoadController::ReleaseHeldPaint() {
    if (!paint_held_) return;
    paint_held_ = false;
    QCoreApplication::postEvent(view_.Window(), new QEvent(QEvent::UpdateRequest),
                                Qt::LowEventPriority);
}

bool LoadController::eventFilter(QObject* watched, QEvent* event) {
    // The window asks for one paint of everything changed since its last one; swallowed,
    // it asks for no more until ReleaseHeldPaint asks again at the next frame.
    if (holding_paints_ && watched == view_.Window() && event->type() == QEvent::UpdateRequest) {
        paint_held_ = true;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void LoadController::ShowProgress(bool force) {
    // Every beacon lets the window run, but a screen shows at most one frame per 16 ms, so
    // the displays are written no more often than that.
    if (!force && since_progress_.isValid() && since_progress_.elapsed() < kScreenFrameMs) return;
    since_progress_.start();
    if (pending_counter_) view_.SetCounterText(*pending_counter_);
    if (pending_maximum_) {
        if (IsLive()) {
            view_.FollowNewFrames(*pending_maximum_);
        } else {
            view_.SetBrowserMaximum(*pending_maximum_);
        }
    }
    pending_counter_.reset();
    pending_maximum_.reset();
    view_.RefreshDump();
}

}  // namespace kestrin
