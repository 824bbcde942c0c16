#include "ui/load_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <algorithm>

#include "adsb/report_list.h"
#include "decode/kiss_reader.h"
#include "decode/text_log.h"
#include "model/text.h"
#include "ui/adsb_panel.h"
#include "ui/dump_view.h"
#include "ui/main_window.h"

namespace kestrin {

namespace {

constexpr int kFileNameBufferSize = 2048;
constexpr qint64 kScreenFrameMs = 16;
const char* const kTooManyFilesText = "Es wurden zu viele Dateien ausgew\u00e4hlt!";

// Thrown from a progress handler when the window closes during a load; caught by the load.
struct LoadAborted {};

// The pointer is the hourglass while a capture is read and refreshed.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString Utf8(const std::string& cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

}  // namespace

class LoadController::KissProgress final : public LoadProgress {
  public:
    explicit KissProgress(LoadController& load) : load_(load) {}
    void BeaconCounted(int frame_count) override {
        load_.pending_counter_ = QString::fromStdString(NumberText(frame_count));
        load_.ShowProgress(false);
        load_.ProcessEvents();
    }
    void FrameDone(std::optional<int> record_number) override {
        if (record_number) load_.adsb_.AddReportRow(*record_number);
        load_.adsb_.ShowReportCount();
    }

  private:
    LoadController& load_;
};

class LoadController::TextLogProgress final : public LoadProgress {
  public:
    explicit TextLogProgress(LoadController& load) : load_(load) {}
    void BeaconCounted(int frame_count) override {
        load_.pending_maximum_ = frame_count;
        load_.ShowProgress(false);
    }
    void FrameDone(std::optional<int> record_number) override {
        if (record_number) load_.adsb_.AddReportRow(*record_number);
        load_.adsb_.ShowReportCount();
        load_.ProcessEvents();
    }

  private:
    LoadController& load_;
};

class LoadController::LiveProgress final : public LoadProgress {
  public:
    explicit LiveProgress(LoadController& load) : load_(load) {}
    // No event processing here: live beacons already arrive from the event loop. The browser
    // grows with them, so the counter reads "#n / N" throughout.
    void BeaconCounted(int frame_count) override {
        load_.pending_maximum_ = frame_count;
        load_.live_beacons_unshown_ = true;
        load_.ShowProgress(false);
    }
    void FrameDone(std::optional<int> record_number) override {
        if (record_number) load_.adsb_.AddReportRow(*record_number);
        load_.adsb_.ShowReportCount();
    }

  private:
    LoadController& load_;
};

LoadController::~LoadController() = default;

LoadProgress& LoadController::BeginLive(const QString& current_file) {
    loading_ = true;
    abort_ = false;
    pending_counter_.reset();
    pending_maximum_.reset();
    ResetForLoad(false);
    current_file_ = current_file;
    live_progress_ = std::make_unique<LiveProgress>(*this);
    live_beacons_unshown_ = false;
    return *live_progress_;
}

void LoadController::RefreshLive() {
    if (!IsLive() || !live_beacons_unshown_) return;
    live_beacons_unshown_ = false;
    ShowProgress(true);
    // Unlike after a file, the user's frame and value stay: the link may run for hours.
    RefreshSummaries();
    if (!limit_told_) TellStoreLimit();  // once: the status line is the user's otherwise
    window_.PlotSelectedValue(window_.ChartedValue());
    dump_.RefreshIfSeen();
}

void LoadController::EndLive() {
    if (!IsLive()) return;
    RefreshLive();
    live_progress_.reset();
    loading_ = false;
    emit LoadFinished();
}

LoadController::LoadController(Form1& window, AdsbPanel& adsb, DumpView& dump)
    : QObject(&window), window_(window), adsb_(adsb), dump_(dump) {
    choose_files_ = [this](Format format) -> std::optional<QStringList> {
        const QString filter = format == Format::Kiss
                                   ? QStringLiteral("KISS Files (*.kss);;All Files (*)")
                                   : QStringLiteral("Text Files (*.txt);;All Files (*)");
        const QStringList paths =
            QFileDialog::getOpenFileNames(&window_, QString(), QString(), filter);
        if (paths.isEmpty()) return std::nullopt;
        return paths;
    };
    show_message_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KESTRIN Telemetry Decoder"), text,
                        QMessageBox::Ok, &window_);
        box.exec();
    };
}

void LoadController::MnuOpenKissFile() {
    RunLoad(
        false, [this] { return choose_files_(Format::Kiss); },
        [](const QString&) { return Format::Kiss; });
}

void LoadController::MenuFileOpen() {
    RunLoad(
        true, [this] { return choose_files_(Format::TextLog); },
        [](const QString&) { return Format::TextLog; });
}

void LoadController::LoadFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const auto format_of = [](const QString& path) {
        return path.endsWith(QStringLiteral(".kss"), Qt::CaseInsensitive) ? Format::Kiss
                                                                          : Format::TextLog;
    };
    const bool any_text_log = std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
        return format_of(path) == Format::TextLog;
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

void LoadController::RunLoad(bool text_reset,
                             const std::function<std::optional<QStringList>()>& chosen,
                             const std::function<Format(const QString&)>& format_of) {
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
    if (IsLive() && (!end_live_ || !end_live_())) return;
    if (loading_) return;  // the question let the window run, and something else started

    loading_ = true;
    abort_ = false;
    pending_counter_.reset();  // a load that was ended may have left some
    pending_maximum_.reset();
    struct Done {
        LoadController& load;
        ~Done() {
            load.HoldPaints(false);
            load.loading_ = false;
        }
    } done{*this};

    try {
        ResetForLoad(text_reset);
        FillList3(*paths);
        HoldPaints(true);
        const QListWidget* list3 = window_.ui().List3;
        for (int i = 0; i < list3->count(); ++i) {
            current_file_ = list3->item(i)->text();
            window_.SetStatusText(current_file_);
            ProcessEvents();
            const Format format = format_of(current_file_);
            std::optional<WaitCursor> hourglass;
            if (format == Format::Kiss) hourglass.emplace();
            const int counted_before = window_.session().FrameCount();
            const std::optional<FileError> error = LoadOne(current_file_, format);
            ShowProgress(true);
            // After a failing file too, so the displays show what the store holds now.
            RefreshAfterFile();
            if (error) {
                window_.SetStatusText(current_file_ + ": " + QString::fromStdString(error->reason));
                break;  // the files after a failing one are not loaded
            }
            if (window_.session().FrameCount() == counted_before) {
                window_.SetStatusText(current_file_ + QStringLiteral(": no beacons found"));
            } else {
                TellStoreLimit();
            }
        }
    } catch (const LoadAborted&) {
        return;  // the window is closing
    }
    dump_.RefreshIfSeen();
    emit LoadFinished();
}

void LoadController::ResetForLoad(bool text_reset) {
    limit_told_ = false;
    window_.SetValueCaptions();
    for (const ValueRow& row : window_.ui().rows) row.Text1->clear();
    window_.session().ResetFrameStore();
    if (text_reset) window_.ui().Text3->clear();
}

void LoadController::FillList3(const QStringList& paths) {
    QStringList sorted = paths;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QListWidget* list3 = window_.ui().List3;
    list3->clear();
    list3->addItems(sorted);
}

std::optional<FileError> LoadController::LoadOne(const QString& path, Format format) {
    const std::string file = path.toStdString();
    Session& session = window_.session();
    if (format == Format::Kiss) {
        KissProgress progress(*this);
        return DecodeKissFile(file, session, progress);
    }
    TextLogProgress progress(*this);
    return LoadTextLog(file, session, progress);
}

void LoadController::RefreshAfterFile() {
    RefreshSummaries();
    window_.SetBrowserMaximum(window_.session().FrameCount());
    window_.ShowFrameCounter();
    window_.ShowFrame(1);
    window_.PlotSelectedValue(0);
    dump_.RefreshSoon();
}

void LoadController::RefreshSummaries() {
    const Session& session = window_.session();
    const Form1::Controls& ui = window_.ui();
    QString summary = Utf8(TypeSummaryText(session));
    summary.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui.Text9->setPlainText(summary);
    ui.Label8->setText(Utf8(TimeSpanText(adsb_.reports())));
}

void LoadController::TellStoreLimit() {
    // The store keeps the first kMaxFrames beacons of a load; the user must know the rest
    // were counted but not kept.
    const int counted = window_.session().FrameCount();
    if (counted <= kMaxFrames) return;
    limit_told_ = true;
    window_.SetStatusText(QStringLiteral("%1 of %2 beacons kept: a load holds at most %1")
                              .arg(kMaxFrames)
                              .arg(counted));
}

void LoadController::ProcessEvents() {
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
    if (abort_) throw LoadAborted{};
}

void LoadController::HoldPaints(bool hold) {
    if (hold == holding_paints_) return;
    holding_paints_ = hold;
    if (hold) {
        since_frame_.invalidate();
        window_.installEventFilter(this);
    } else {
        window_.removeEventFilter(this);
        ReleaseHeldPaint();
    }
}

void LoadController::ReleaseHeldPaint() {
    if (!paint_held_) return;
    paint_held_ = false;
    QCoreApplication::postEvent(&window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool LoadController::eventFilter(QObject* watched, QEvent* event) {
    // The window asks for one paint of everything changed since its last one; swallowed,
    // it asks for no more until ReleaseHeldPaint asks again at the next frame.
    if (holding_paints_ && watched == &window_ && event->type() == QEvent::UpdateRequest) {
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
    if (pending_counter_) window_.SetCounterText(*pending_counter_);
    if (pending_maximum_) {
        if (IsLive()) {
            window_.FollowNewFrames(*pending_maximum_);
        } else {
            window_.SetBrowserMaximum(*pending_maximum_);
        }
    }
    pending_counter_.reset();
    pending_maximum_.reset();
    dump_.RefreshSoon();
}

}  // namespace kestrin
