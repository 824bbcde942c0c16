/*
 * Charts archived beacon values over a chosen time span and exports that span as CSV. A range
 * preset, or a zoom or pan of the time axis, gives a span. Query hands a read to chart_reads_,
 * whose work posts an envelope of per-pixel-column minima and maxima, with a beacon count, back to
 * OnChartRead; it draws only while requested_ still names an awaited read. RebuildSeries gives
 * each ticked value a line graph and a dot graph, and values of one unit share an axis. Exports
 * run on export_reads_ with progress and cancelling, and nothing is read while the window is
 * hidden.
 */
#include "ui/history/history_window.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "archive/envelope_trace.h"
#include "model/dates.h"
#include "model/numbers.h"
#include "session/beacon_export.h"
#include "ui/common/count_text.h"
#include "ui/common/qt_text.h"
#include "ui/common/range_picker.h"
#include "ui/common/window_style.h"

namespace kestrin {

namespace {

// A zoom or pan has settled when the time axis kept still this long; then it is read again.
constexpr int kSettleMs = 150;
// Beacons closer than this are joined by the line even across empty columns; a longer
// silence (between passes) leaves a gap.
constexpr double kJoinGapS = 600;
// Narrower than this the time axis would only show one beacon blown up.
constexpr double kMinimumSpanS = 10;
// No beacon time lies beyond the year 9999 either way; the axis stays well inside that.
constexpr double kFarthestS = 253402300800.0;
// Before the first layout the axis rect has no width; the plot's usual margins stand in.
constexpr int kEstimatedMarginsPx = 120;
// How near a column with beacons the pointer must come for the read-out.
constexpr double kHoverReachPx = 4;
// Beacons this many pixels apart or more, on average, are dots on a smoothed line.
constexpr double kSparsePxPerPoint = 4;
// The CSV goes to the file in pieces of about this size.
constexpr std::size_t kExportChunkBytes = 1 << 20;

// Distinct colours, the main chart's blue first; a value keeps its colour while ticked.
const std::array<QColor, 10> kPalette{{
    {40, 90, 170},
    {214, 39, 40},
    {44, 160, 44},
    {255, 127, 14},
    {148, 103, 189},
    {140, 86, 75},
    {227, 119, 194},
    {127, 127, 127},
    {188, 189, 34},
    {23, 190, 207},
}};

// Item data role holding a tree item's catalogue value index; group items hold -1 there, which
// OnValueItemChanged ignores.
constexpr int kValueIndexRole = Qt::UserRole;

QString TimeText(std::int64_t unix_s) {
    return ToQString(DateTimeText(unix_s));
}

// "Battery Voltage (V): 7.2" or, for a column of several beacons, "... 7.1 .. 7.4".
QString ValueLine(int value_index, const EnvelopeColumn& column) {
    QString line = ToQString(CaptionWithUnit(value_index)) + QStringLiteral(": ") +
                   QString::fromStdString(ValueText(value_index, column.min));
    if (column.max != column.min) {
        line += QStringLiteral(" .. ") + QString::fromStdString(ValueText(value_index, column.max));
    }
    return line;
}

// File-name form of a UTC time without separators: 0 gives "19700101-000000".
QString CompactTime(std::int64_t unix_s) {
    return QDateTime::fromSecsSinceEpoch(unix_s, Qt::UTC).toString("yyyyMMdd-HHmmss");
}

// The default for choose_save_file_. An empty result, when the dialog was cancelled, makes
// ExportWithDialog do nothing.
QString DefaultSaveFile(QWidget* parent, const QString& suggested_path) {
    return QFileDialog::getSaveFileName(parent,
                                        HistoryWindow::tr("Export the shown beacons as CSV"),
                                        suggested_path, HistoryWindow::tr("CSV (*.csv)"));
}

}  // namespace

namespace {

// The export's work on the reader's thread: into a file put in place only when whole, its
// progress and its end told through the lane. Gives the status line's text and whether the
// file was written.
std::pair<bool, QString> WriteExport(const ReadContext& context, TimeSpan span, const QString& path,
                                     const std::function<void(std::int64_t)>& progress) {
    // Messages show the path with the platform's own separators.
    const QString shown_path = QDir::toNativeSeparators(path);
    const auto archive_failure = [&](const ArchiveError& error) {
        return HistoryWindow::tr("%1 was not written: beacon archive %2: %3")
            .arg(shown_path, FromFileSystemPath(error.path), QString::fromStdString(error.reason));
    };
    // Written beside the file and put in its place at the end, so a failure never leaves
    // a part of the range behind under the chosen name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {
            false,
            HistoryWindow::tr("%1 could not be written: %2").arg(shown_path, file.errorString())};
    }
    // The archive may have failed to open. Its error is reported, and the unwritten temporary file
    // is discarded.
    if (!context.archive()) {
        file.cancelWriting();
        return {false, archive_failure(context.archive().Error())};
    }
    // The writer callback fails on any short write. The progress callback passes on the count done
    // so far and returns false once the lane was asked to stop (CancelExport calls RequestStop),
    // which ends the export as cancelled.
    const CsvExport result = ExportBeaconsCsv(
        **context.archive(), {span.from_s, span.to_s}, kExportChunkBytes,
        [&](std::string_view piece) {
            return file.write(piece.data(), static_cast<qint64>(piece.size())) ==
                   static_cast<qint64>(piece.size());
        },
        [&](std::int64_t written) {
            progress(written);
            return !context.StopAsked();
        });
    // A read error is checked before cancelling or a failed write, so the message names the
    // archive's own reason.
    if (result.read_error) {
        file.cancelWriting();
        return {false, archive_failure(*result.read_error)};
    }
    if (result.cancelled) {
        file.cancelWriting();
        return {false,
                HistoryWindow::tr("%1 was not written: the export was cancelled").arg(shown_path)};
    }
    // commit is tried only when no write failed, as || stops at the first true operand.
    // errorString is taken before cancelWriting can change it.
    if (result.write_failed || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return {false, HistoryWindow::tr("%1 could not be written: %2").arg(shown_path, reason)};
    }
    return {true, HistoryWindow::tr("%1 written to %2")
                      .arg(CountText(result.beacons, HistoryWindow::tr("beacon"),
                                     HistoryWindow::tr("beacons")),
                           shown_path)};
}

}  // namespace

// clock_ and choose_save_file_ start as the real clock and the file dialog; SetClock and
// SetSaveFileChooser replace them. Charts and exports each have their own lane on the one reader,
// so each is started, dropped or stopped apart.
HistoryWindow::HistoryWindow(ArchiveReader& reader, QWidget* parent)
    : QWidget(parent, Qt::Window),
      clock_([] { return QDateTime::currentSecsSinceEpoch(); }),
      choose_save_file_(DefaultSaveFile),
      chart_reads_(reader, this),
      export_reads_(reader, this) {
    setObjectName("HistoryWindow");
    setWindowTitle(tr("KESTRIN - History"));
    // -1 marks a value that has no colour, that is, one not ticked. OnValueItemChanged compares
    // this with the tick to skip repeats.
    colour_of_.fill(-1);
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kSettleMs);
    // Not forced: a span and width equal to the drawn envelope, or to the read already awaited, is
    // not read again.
    connect(&settle_timer_, &QTimer::timeout, this, [this] {
        if (const std::optional<TimeSpan> span = ShownSpan()) Query(*span, false);
    });
    BuildControls();
    resize(1100, 640);
    // The battery first, as the value most looked back on.
    SetValueChecked(3, true);
    UpdateActions();
}

void HistoryWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* bar = new QHBoxLayout();
    layout->addLayout(bar);
    bar->addWidget(new QLabel(tr("Range:"), this));
    // Without "This run", every entry is a preset, so the Chosen handler can dereference Preset().
    range_ = new RangePicker("History", false, "yyyy-MM-dd HH:mm:ss 'UTC'", this);
    // Shows the stored preset without emitting Chosen.
    range_->SetPreset(preset_);
    bar->addWidget(range_);
    connect(range_, &RangePicker::Chosen, this, [this] { ChooseRange(*range_->Preset()); });
    bar->addStretch(1);

    load_ = new QPushButton(tr("Load into window"), this);
    load_->setObjectName("HistoryLoad");
    load_->setToolTip(
        tr("Load the shown range's beacons into the main window (the newest "
           "15000 when there are more)"));
    export_ = new QPushButton(tr("Export CSV..."), this);
    export_->setObjectName("HistoryExport");
    export_->setToolTip(tr("Save the shown range's beacons as CSV"));
    bar->addWidget(load_);
    bar->addWidget(export_);
    connect(load_, &QPushButton::clicked, this, [this] { RequestLoad(); });
    connect(export_, &QPushButton::clicked, this, [this] { ExportWithDialog(); });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    values_ = new QTreeWidget(splitter);
    values_->setObjectName("HistoryValues");
    values_->setHeaderHidden(true);
    values_->setColumnCount(1);
    values_->setRootIsDecorated(true);
    BuildValueList();
    connect(values_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item) { OnValueItemChanged(item); });
    splitter->addWidget(values_);

    plot_ = new QCustomPlot(splitter);
    plot_->setObjectName("HistoryPlot");
    splitter->addWidget(plot_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Starting widths for the list and the plot, adding up to the window's starting width.
    splitter->setSizes({240, 860});

    // The ticker reads keys as seconds since the epoch, which is how spans are put on the axis,
    // and labels them in UTC.
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeSpec(Qt::UTC);
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel(tr("UTC"));
    plot_->yAxis2->grid()->setVisible(false);
    plot_->axisRect()->setMinimumMargins(QMargins(0, 8, 16, 0));
    // Time is what a history is explored along; the value axes follow what is drawn.
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    // No value axis is dragged or zoomed; FitValueAxes sets their ranges after each read.
    plot_->axisRect()->setRangeDragAxes(plot_->xAxis, nullptr);
    plot_->axisRect()->setRangeZoomAxes(plot_->xAxis, nullptr);
    plot_->setNoAntialiasingOnDrag(true);
    plot_->setMouseTracking(true);
    UpdateTickFormat();

    // Each change, whether by the user or by ShowSpan, passes through OnTimeRangeChanged, which
    // bounds the range and restarts the settle timer.
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { OnTimeRangeChanged(); });
    // A new width asks for an envelope of as many columns as it has pixels. After a failed
    // read there is none, and the archive is not asked again until the user asks.
    connect(plot_, &QCustomPlot::afterLayout, this, [this] {
        if (chosen_ && envelope_.column_count > 0 &&
            plot_->axisRect()->width() != envelope_.column_count) {
            settle_timer_.start();
        }
    });
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { ResetView(); });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadout(event); });

    auto* bottom = new QHBoxLayout();
    layout->addLayout(bottom);
    status_ = new QLabel(this);
    status_->setObjectName("HistoryStatus");
    // Plain text, so a path or archive reason containing markup characters shows as written.
    status_->setTextFormat(Qt::PlainText);
    bottom->addWidget(status_, 1);
    export_progress_ = new QProgressBar(this);
    export_progress_->setObjectName("HistoryExportProgress");
    // Per mille, the scale that OnExportProgress computes with.
    export_progress_->setRange(0, 1000);
    export_progress_->setMaximumWidth(220);
    export_progress_->setVisible(false);
    bottom->addWidget(export_progress_);
    cancel_export_ = new QPushButton(tr("Cancel"), this);
    cancel_export_->setObjectName("HistoryCancelExport");
    cancel_export_->setToolTip(tr("Stop the export; no file is left"));
    cancel_export_->setVisible(false);
    bottom->addWidget(cancel_export_);
    connect(cancel_export_, &QPushButton::clicked, this, [this] { CancelExport(); });
    auto* hint = new QLabel(tr("Wheel: zoom   Drag: pan   Double click: whole range"), this);
    hint->setEnabled(false);
    bottom->addWidget(hint);
}

void HistoryWindow::BuildValueList() {
    // The groups top to bottom, and in each the values column by column, as the Telemetry
    // tab shows them.
    std::vector<CatalogueEntry> entries(kTelemetryCatalogue.begin(), kTelemetryCatalogue.end());
    // stable_sort keeps catalogue order among entries with the same group, column and row.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tuple(static_cast<int>(a.group), a.column, a.row) <
               std::tuple(static_cast<int>(b.group), b.column, b.row);
    });
    // Quiet while building, so the initial Unchecked states do not reach OnValueItemChanged.
    const QSignalBlocker quiet(values_);
    for (int g = 0; g < kGroupCount; ++g) {
        auto* group =
            new QTreeWidgetItem(values_, {ToQString(GroupCaption(static_cast<Group>(g)))});
        // A group carries -1 and cannot be ticked.
        group->setData(0, kValueIndexRole, -1);
        group->setFlags(Qt::ItemIsEnabled);
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        for (const CatalogueEntry& entry : entries) {
            if (static_cast<int>(entry.group) != g) continue;
            auto* item =
                new QTreeWidgetItem(group, {ToQString(CaptionWithUnit(entry.value_index))});
            item->setData(0, kValueIndexRole, entry.value_index);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    values_->expandAll();
}

void HistoryWindow::SetClock(Clock clock) {
    clock_ = std::move(clock);
}

void HistoryWindow::SetSaveFileChooser(SaveFileChooser chooser) {
    choose_save_file_ = std::move(chooser);
}

void HistoryWindow::ChooseRange(RangePreset preset) {
    preset_ = preset;
    // SetPreset blocks the picker's signals, so this does not come back here through Chosen.
    range_->SetPreset(preset);
    ApplyChosenRange();
}

void HistoryWindow::ChooseFromTo(std::int64_t from_s, std::int64_t to_s) {
    // The times go in first because ApplyChosenRange reads them from the picker.
    range_->SetFromTo({from_s, to_s});
    ChooseRange(RangePreset::FromTo);
}

void HistoryWindow::ApplyChosenRange() {
    if (!isVisible()) return;  // the window reads when it is shown
    // RangeOfPreset turns the preset into ends against the current clock, using the picker's times
    // for "From ... to". When an end is left empty, the archive's bounds are read below.
    const TimeRange range = RangeOfPreset(preset_, clock_(), range_->FromTo());
    if (range.from_s && range.to_s) {
        reading_bounds_ = false;
        // Clearing requested_ and dropping the lane's read makes OnChartRead ignore any late
        // result for an earlier span.
        requested_.reset();
        chart_reads_.Drop();
        ShowChoice(ClosedSpan(range, std::nullopt));
        return;
    }
    // Only "all" needs the archive's ends.
    reading_bounds_ = true;
    requested_.reset();
    chart_reads_.Start([this, range](const ReadContext& context) {
        // A failed open becomes an error result of the same type, so OnBoundsRead handles it like
        // a failed read.
        ArchiveResult<std::optional<TimeBounds>> bounds =
            context.archive() ? (*context.archive())->Bounds()
                              : ArchiveResult<std::optional<TimeBounds>>(context.archive().Error());
        context.Post([this, range, bounds = std::move(bounds)] { OnBoundsRead(range, bounds); });
    });
}

void HistoryWindow::OnBoundsRead(const TimeRange& range,
                                 const ArchiveResult<std::optional<TimeBounds>>& bounds) {
    reading_bounds_ = false;
    if (!bounds) {
        ShowArchiveError(bounds.Error());
        ShowChoice(SpanChoice{});
    } else {
        ShowChoice(ClosedSpan(range, *bounds));
    }
    // ShowChoice may have started a chart read through ShowSpan. ReadFinished is emitted here only
    // when Reading() reports nothing under way.
    if (!Reading()) emit ReadFinished();
}

void HistoryWindow::ShowChoice(const SpanChoice& choice) {
    chosen_ = choice.span;
    if (!chosen_) {
        envelope_ = Envelope{};
        shown_count_.reset();
        ClearDrawing();
        if (choice.why_none == NoSpan::EmptyArchive) {
            SetStatus(tr("The archive holds no beacon with a time yet."));
        } else if (choice.why_none == NoSpan::Reversed) {
            SetStatus(tr("The range ends before it begins."));
        }
        UpdateActions();
        return;
    }
    if (preset_ != RangePreset::FromTo) {
        // So that "From ... to" starts from what was shown.
        range_->SetFromTo(*chosen_);
    }
    UpdateActions();
    ShowSpan(*chosen_);
}

std::optional<TimeSpan> HistoryWindow::ShownSpan() const {
    if (!chosen_) return std::nullopt;
    const QCPRange range = plot_->xAxis->range();
    // The axis covers [from, to + 1) as ShowSpan sets it, so whole seconds come back: 100.0 ..
    // 200.0 gives 100 .. 199. An axis inside one second, 100.2 .. 100.7, gives 100 .. 100 through
    // the max.
    const auto from_s = static_cast<std::int64_t>(std::floor(range.lower));
    const auto to_s = static_cast<std::int64_t>(std::ceil(range.upper)) - 1;
    return TimeSpan{from_s, std::max(from_s, to_s)};
}

void HistoryWindow::ShowSpan(const TimeSpan& span) {
    // The axis runs to the end of the last second; a span of a few seconds is widened.
    showing_span_ = true;
    // showing_span_ keeps OnTimeRangeChanged, which rangeChanged calls during setRange, from
    // taking this as the user's move.
    plot_->xAxis->setRange(static_cast<double>(span.from_s), static_cast<double>(span.to_s) + 1);
    showing_span_ = false;
    moved_ = false;
    // That call also started the settle timer, but the forced read below already covers the span.
    settle_timer_.stop();
    // ShownSpan has a value here, since both callers have set chosen_. The span is read back from
    // the axis, so a widened span is what gets read.
    Query(*ShownSpan(), true);
}

void HistoryWindow::ResetView() {
    if (chosen_) ShowSpan(*chosen_);
}

void HistoryWindow::Refresh() {
    // Until the user zooms or pans, a refresh recomputes the preset, so a relative range follows
    // the clock. After that, the span in view is read again.
    if (!chosen_ || !moved_) {
        ApplyChosenRange();
    } else {
        Query(*ShownSpan(), true);
    }
}

void HistoryWindow::OnTimeRangeChanged() {
    const QCPRange range = plot_->xAxis->range();
    QCPRange sane = range;
    // Example: 1000.3 .. 1004.3 is centred on 1002.3 and becomes 997 .. 1007.
    if (sane.size() < kMinimumSpanS) {
        // On whole seconds, so that the span read is as long as the one shown.
        const double from = std::floor(sane.center() - kMinimumSpanS / 2);
        sane = QCPRange(from, from + kMinimumSpanS);
    }
    if (sane.lower < -kFarthestS) sane = QCPRange(-kFarthestS, std::min(sane.upper, kFarthestS));
    if (sane.upper > kFarthestS) sane = QCPRange(std::max(sane.lower, -kFarthestS), kFarthestS);
    if (sane != range) {
        plot_->xAxis->setRange(sane);  // comes back here once more
        return;
    }
    UpdateTickFormat();
    // A move by the user, so Refresh keeps reading this view instead of re-applying the preset.
    if (!showing_span_) moved_ = true;
    // Each change restarts the timer, so a run of wheel zooms reads once, after it stops.
    if (chosen_) settle_timer_.start();
}

void HistoryWindow::UpdateTickFormat() {
    auto ticker = plot_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    if (!ticker) return;
    const double span_s = plot_->xAxis->range().size();
    // Dates alone above 3 * kDayS seconds, with minutes above 600 s, and with seconds below that.
    if (span_s > 3 * kDayS) {
        ticker->setDateTimeFormat("yyyy-MM-dd");
    } else if (span_s > 600) {
        ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm");
    } else {
        ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm:ss");
    }
}

void HistoryWindow::SetValueChecked(int value_index, bool checked) {
    // The first item with that value index gets the state, and its itemChanged goes to
    // OnValueItemChanged. An unknown index changes nothing.
    for (int g = 0; g < values_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = values_->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* item = group->child(i);
            if (item->data(0, kValueIndexRole).toInt() == value_index) {
                item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
                return;
            }
        }
    }
}

void HistoryWindow::OnValueItemChanged(QTreeWidgetItem* item) {
    const int value_index = item->data(0, kValueIndexRole).toInt();
    // Group items carry -1; the bound keeps colour_of_ indexing in range.
    if (value_index < 0 || value_index >= kValueCount) return;
    const bool checked = item->checkState(0) == Qt::Checked;
    int& colour = colour_of_[static_cast<std::size_t>(value_index)];
    if (checked == (colour >= 0)) return;  // only the icon or text changed

    // Gathered in tree order, which becomes the order of checked_ and so of series_ and of the
    // values the envelope is read for.
    std::vector<QTreeWidgetItem*> ticked;
    for (int g = 0; g < values_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = values_->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->checkState(0) == Qt::Checked) ticked.push_back(group->child(i));
        }
    }
    if (checked) {
        // The first colour no other ticked value has; past the palette they repeat.
        std::array<bool, kPalette.size()> taken{};
        for (const int other : colour_of_) {
            if (other >= 0) taken[static_cast<std::size_t>(other)] = true;
        }
        const auto free = std::find(taken.begin(), taken.end(), false);
        colour = free != taken.end()
                     ? static_cast<int>(free - taken.begin())
                     : static_cast<int>(ticked.size() - 1) % static_cast<int>(kPalette.size());
    } else {
        colour = -1;
    }
    {
        // Blocked so that setIcon does not bring itemChanged back here.
        const QSignalBlocker quiet(values_);
        if (checked) {
            QPixmap swatch(12, 12);
            swatch.fill(kPalette[static_cast<std::size_t>(colour)]);
            item->setIcon(0, QIcon(swatch));
        } else {
            item->setIcon(0, QIcon());
        }
    }
    checked_.clear();
    for (const QTreeWidgetItem* other : ticked) {
        checked_.push_back(other->data(0, kValueIndexRole).toInt());
    }
    // Forced: the span and width may equal what is drawn, but the envelope holds the old values,
    // and DrawEnvelope pairs series and traces by position.
    RebuildSeries();
    if (const std::optional<TimeSpan> span = ShownSpan()) Query(*span, true);
}

void HistoryWindow::RebuildSeries() {
    // yAxis and yAxis2 are kept and reused; only axes added earlier are removed.
    plot_->clearGraphs();
    for (QCPAxis* axis : added_axes_) plot_->axisRect()->removeAxis(axis);
    added_axes_.clear();
    series_.clear();

    // Values of one unit share an axis; a value without a unit is a quantity of its own.
    struct UnitAxis {
        std::string unit;
        QCPAxis* axis;
        std::vector<int> values;
    };
    std::vector<UnitAxis> axes;
    // The first unit goes on yAxis and the second on yAxis2, then new axes alternate: the third
    // unit (two axes in use) goes left, the fourth right.
    const auto next_axis = [this, &axes]() -> QCPAxis* {
        if (axes.empty()) return plot_->yAxis;
        if (axes.size() == 1) return plot_->yAxis2;
        QCPAxis* added =
            plot_->axisRect()->addAxis(axes.size() % 2 == 0 ? QCPAxis::atLeft : QCPAxis::atRight);
        added->grid()->setVisible(false);
        added_axes_.push_back(added);
        return added;
    };
    for (const int value_index : checked_) {
        const std::string_view unit =
            kTelemetryCatalogue[static_cast<std::size_t>(value_index)].unit;
        // An empty unit never matches, so each unitless value gets an axis of its own.
        auto shared = std::find_if(axes.begin(), axes.end(), [&](const UnitAxis& axis) {
            return !unit.empty() && axis.unit == unit;
        });
        if (shared == axes.end()) {
            QCPAxis* axis = next_axis();
            axes.push_back({std::string(unit), axis, {}});
            shared = axes.end() - 1;
        }
        shared->values.push_back(value_index);

        // max keeps a colour of -1 from indexing outside the palette.
        const QColor colour = kPalette[static_cast<std::size_t>(
            std::max(0, colour_of_[static_cast<std::size_t>(value_index)]))];
        // Each value has a line graph and a dot graph on its unit's axis, filled from the trace's
        // line and dots.
        Series series{value_index, shared->axis, plot_->addGraph(plot_->xAxis, shared->axis),
                      plot_->addGraph(plot_->xAxis, shared->axis)};
        series.line->setPen(QPen(colour, 1));
        series.line->setLineStyle(QCPGraph::lsLine);
        // The columns are the pixels already; sampling them again would lose the gaps.
        series.line->setAdaptiveSampling(false);
        series.dots->setLineStyle(QCPGraph::lsNone);
        series.dots->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 4));
        series.dots->setAdaptiveSampling(false);
        for (QCPGraph* graph : {series.line, series.dots}) graph->setSelectable(QCP::stNone);
        series_.push_back(series);
    }

    // yAxis2 shows only when a second unit has taken it. yAxis is reset so that, with nothing
    // ticked, it keeps no old label or colour.
    plot_->yAxis2->setVisible(axes.size() > 1);
    plot_->yAxis->setLabel(QString());
    plot_->yAxis->setLabelColor(Qt::black);
    plot_->yAxis->setTickLabelColor(Qt::black);
    for (const UnitAxis& axis : axes) {
        // An axis of one value is named and coloured after it; a shared one after its unit.
        const bool alone = axis.values.size() == 1;
        const QColor colour =
            alone ? kPalette[static_cast<std::size_t>(
                        std::max(0, colour_of_[static_cast<std::size_t>(axis.values.front())]))]
                  : QColor(Qt::black);
        axis.axis->setLabel(alone ? ToQString(CaptionWithUnit(axis.values.front()))
                                  : ToQString(axis.unit));
        axis.axis->setLabelColor(colour);
        axis.axis->setTickLabelColor(colour);
        axis.axis->setVisible(true);
        axis.axis->setTickLabels(true);
    }
}

int HistoryWindow::ColumnCount() const {
    // One envelope column per pixel of the axis rect. Before the first layout, it uses the widget
    // width less the estimated margins, at least 1.
    const int laid_out = plot_->axisRect()->width();
    if (laid_out > 0) return laid_out;
    return std::max(1, plot_->width() - kEstimatedMarginsPx);
}

void HistoryWindow::Query(const TimeSpan& span, bool force) {
    // A hidden window reads nothing; the ApplyChosenRange in showEvent reads once the window is
    // shown.
    if (!isVisible()) return;
    ChartRequest request{span, ColumnCount(), checked_};
    if (!force) {
        if (span.from_s == envelope_.from_s && span.to_s == envelope_.to_s &&
            request.columns == envelope_.column_count) {
            // Back to what is drawn: a read under way for another span is no longer wanted.
            if (requested_) {
                requested_.reset();
                chart_reads_.Drop();
                emit ReadFinished();
            }
            return;
        }
        // The same read is already under way.
        if (requested_ == request) return;
    }
    // A chart read is now what is awaited, not the archive's bounds.
    reading_bounds_ = false;
    requested_ = request;
    chart_reads_.Start([this, request](const ReadContext& context) {
        ChartRead read;
        if (!context.archive()) {
            read.error = context.archive().Error();
        } else {
            Archive& archive = **context.archive();
            ArchiveResult<Envelope> envelope = archive.QueryEnvelope(
                request.span.from_s, request.span.to_s, request.values, request.columns);
            ArchiveResult<std::int64_t> count =
                envelope ? archive.CountBeacons({request.span.from_s, request.span.to_s})
                         : ArchiveResult<std::int64_t>(0);
            if (!envelope || !count) {
                read.error = !envelope ? envelope.Error() : count.Error();
            } else {
                read.envelope = std::move(*envelope);
                read.count = *count;
            }
        }
        context.Post([this, read = std::move(read)]() mutable { OnChartRead(std::move(read)); });
    });
}

void HistoryWindow::OnChartRead(ChartRead read) {
    if (!requested_) return;  // nothing is awaited: nothing to show
    // The status names the span asked for, taken before requested_ is cleared.
    const TimeSpan span = requested_->span;
    requested_.reset();
    if (read.error) {
        ShowArchiveError(*read.error);
        envelope_ = Envelope{};
        shown_count_.reset();
        ClearDrawing();
        emit ReadFinished();
        return;
    }
    envelope_ = std::move(read.envelope);
    shown_count_ = read.count;
    DrawEnvelope();
    FitValueAxes();
    QString status = tr("%1 from %2 to %3 UTC")
                         .arg(CountText(*shown_count_, tr("beacon"), tr("beacons")),
                              TimeText(span.from_s), TimeText(span.to_s));
    if (checked_.empty()) status += tr(" - tick values in the list to draw them");
    SetStatus(status);
    // Queued, so several replots in one turn of the event loop paint once.
    plot_->replot(QCustomPlot::rpQueuedReplot);
    emit ReadFinished();
}

void HistoryWindow::DrawEnvelope() {
    if (envelope_.column_count <= 0) {
        ClearDrawing();
        return;
    }
    const TraceOptions options{
        kJoinGapS, static_cast<double>(ColumnCount()) / envelope_.column_count, kSparsePxPerPoint};
    const std::vector<ValueTrace> traces = TraceEnvelope(envelope_, options);
    const auto set_data = [](QCPGraph* graph, const std::vector<TracePoint>& points) {
        QVector<double> keys;
        QVector<double> values;
        keys.reserve(static_cast<qsizetype>(points.size()));
        values.reserve(static_cast<qsizetype>(points.size()));
        for (const TracePoint& point : points) {
            keys.push_back(point.time_s);
            values.push_back(point.value);
        }
        graph->setData(keys, values, true);
    };
    // series_ and the traces both follow the order of checked_ and are paired by position; the
    // bound guards against a count difference.
    for (std::size_t k = 0; k < series_.size() && k < traces.size(); ++k) {
        const Series& series = series_[k];
        set_data(series.line, traces[k].line);
        set_data(series.dots, traces[k].dots);
        // Far apart, each beacon is a dot on a smoothed line; packed, smoothing a column's
        // segment only blurs it and costs a paint several times over.
        const bool sparse = traces[k].sparse;
        series.line->setScatterStyle(sparse ? QCPScatterStyle(QCPScatterStyle::ssDisc, 3)
                                            : QCPScatterStyle());
        series.line->setAntialiased(sparse);
        series.line->setAntialiasedScatters(true);
    }
}

void HistoryWindow::FitValueAxes() {
    struct Extent {
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
    };
    std::vector<std::pair<QCPAxis*, Extent>> extents;
    // Extents are gathered per axis, so values sharing a unit get one range covering them all;
    // envelope_.values[k] belongs to series_[k].
    for (std::size_t k = 0; k < series_.size() && k < envelope_.values.size(); ++k) {
        auto found = std::find_if(extents.begin(), extents.end(), [&](const auto& entry) {
            return entry.first == series_[k].axis;
        });
        if (found == extents.end()) {
            extents.emplace_back(series_[k].axis, Extent{});
            found = extents.end() - 1;
        }
        for (const EnvelopeColumn& column : envelope_.values[k].columns) {
            // NaN extremes are skipped.
            if (!std::isnan(column.min))
                found->second.lowest = std::min(found->second.lowest, column.min);
            if (!std::isnan(column.max)) {
                found->second.highest = std::max(found->second.highest, column.max);
            }
        }
    }
    for (const auto& [axis, extent] : extents) {
        // An axis with no value in the span keeps its previous range.
        if (!std::isfinite(extent.lowest) || !std::isfinite(extent.highest)) continue;
        const double span = extent.highest - extent.lowest;
        // Example: 0 .. 10 gives -0.5 .. 10.5, a flat 7.2 gives 6.48 .. 7.92, and a flat 0 gives
        // -1 .. 1.
        const double margin =
            span > 0 ? span * 0.05 : (extent.lowest != 0 ? std::abs(extent.lowest) * 0.1 : 1.0);
        axis->setRange(extent.lowest - margin, extent.highest + margin);
    }
}

void HistoryWindow::ClearDrawing() {
    // The graphs and axes stay; only their points go.
    for (const Series& series : series_) {
        series.line->data()->clear();
        series.dots->data()->clear();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// The axis of a ticked value, or null when the value is not ticked.
QCPAxis* HistoryWindow::ValueAxisOf(int value_index) const {
    for (const Series& series : series_) {
        if (series.value_index == value_index) return series.axis;
    }
    return nullptr;
}

// The line graph of a ticked value, or null when the value is not ticked.
QCPGraph* HistoryWindow::LineOf(int value_index) const {
    for (const Series& series : series_) {
        if (series.value_index == value_index) return series.line;
    }
    return nullptr;
}

QString HistoryWindow::ReadoutAt(QPoint position) const {
    if (envelope_.column_count <= 0 || envelope_.values.empty() ||
        !plot_->axisRect()->rect().contains(position)) {
        return {};
    }
    const double column_s = ColumnSeconds(envelope_);
    const double key = plot_->xAxis->pixelToCoord(position.x());
    // The pixel width of one column at the current zoom comes from the axis rather than the
    // envelope, since the view may have moved since the read.
    const double px_per_column =
        std::abs(plot_->xAxis->coordToPixel(static_cast<double>(envelope_.from_s) + column_s) -
                 plot_->xAxis->coordToPixel(static_cast<double>(envelope_.from_s)));
    // Reach in columns: 4 px over 0.5 px per column is 8 columns, and over 3 px per column it is
    // ceil(1.33) = 2. The floor of 1e-9 avoids dividing by zero.
    const auto reach =
        static_cast<std::int64_t>(std::ceil(kHoverReachPx / std::max(px_per_column, 1e-9)));
    // The nearest column with beacons within reach of the pointer.
    const std::optional<std::int64_t> column =
        NearestFilledColumn(envelope_, ColumnAt(envelope_, key), reach);
    if (!column) return {};

    const std::int64_t first_s = ColumnStart(envelope_, *column);
    // A column ends a second before the next one starts, but never before its own start.
    const std::int64_t last_s = std::max(first_s, ColumnStart(envelope_, *column + 1) - 1);
    QString text = TimeText(first_s);
    if (last_s != first_s) text += QStringLiteral(" .. ") + TimeText(last_s);
    for (const ValueEnvelope& value : envelope_.values) {
        const EnvelopeColumn& extremes = value.columns[static_cast<std::size_t>(*column)];
        // Only values with beacons in that column are listed.
        if (HasValue(extremes)) text += QLatin1Char('\n') + ValueLine(value.value_index, extremes);
    }
    return text;
}

void HistoryWindow::ShowReadout(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) return;  // dragging, not hovering
    const QString text = ReadoutAt(event->position().toPoint());
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), PlainToolTip(text), plot_);
    }
}

void HistoryWindow::RequestLoad() {
    if (const std::optional<TimeSpan> span = ShownSpan()) {
        // What is loaded is the span in view, which may be a zoom of the chosen range.
        emit LoadRangeRequested(span->from_s, span->to_s);
    }
}

void HistoryWindow::ExportWithDialog() {
    const std::optional<TimeSpan> span = ShownSpan();
    if (!span) return;
    // For example kestrin-history-19700101-000000-19700101-235959.csv in the home directory.
    const QString suggested =
        QDir::home().filePath(QStringLiteral("kestrin-history-%1-%2.csv")
                                  .arg(CompactTime(span->from_s), CompactTime(span->to_s)));
    const QString path = choose_save_file_(this, suggested);
    if (!path.isEmpty()) StartExportCsv(path);
}

void HistoryWindow::StartExportCsv(const QString& path) {
    if (exporting_) return;  // one at a time; the button is off meanwhile
    const std::optional<TimeSpan> span = ShownSpan();
    if (!span) {
        // ExportFinished is still emitted, so a waiting ExportCsv returns false.
        SetStatus(tr("%1 was not written: nothing is shown").arg(QDir::toNativeSeparators(path)),
                  true);
        emit ExportFinished(false);
        return;
    }
    // The count of the shown span is known when it was read; else the bar only moves at the end.
    export_total_ = envelope_.from_s == span->from_s && envelope_.to_s == span->to_s && shown_count_
                        ? *shown_count_
                        : 0;
    export_progress_->setValue(0);
    export_progress_->setVisible(true);
    cancel_export_->setVisible(true);
    SetStatus(tr("Writing %1 ...").arg(QDir::toNativeSeparators(path)));
    exporting_ = true;
    // The span and path are copied into the work, and progress and the end are posted back to
    // OnExportProgress and OnExportDone.
    export_reads_.Start([this, span = *span, path](const ReadContext& context) {
        const auto [written, status] = WriteExport(context, span, path, [&](std::int64_t done) {
            context.Post([this, done] { OnExportProgress(done); });
        });
        context.Post([this, written, status] { OnExportDone(written, status); });
    });
    // Turns Export off until OnExportDone.
    UpdateActions();
}

bool HistoryWindow::ExportRunning() const {
    return exporting_;
}

void HistoryWindow::CancelExport() {
    // Only a request: the export sees it at its next progress report and ends as cancelled,
    // leaving no file.
    if (exporting_) export_reads_.RequestStop();
}

// Runs an export to its end and returns whether the file was written, waiting in a local event
// loop so that posted progress and the end are still delivered.
bool HistoryWindow::ExportCsv(const QString& path) {
    bool written = false;
    QEventLoop wait;
    const QMetaObject::Connection finished =
        connect(this, &HistoryWindow::ExportFinished, &wait, [&](bool ok) {
            written = ok;
            wait.quit();
        });
    StartExportCsv(path);
    if (exporting_) wait.exec();
    disconnect(finished);
    return written;
}

void HistoryWindow::OnExportProgress(std::int64_t written) {
    if (!exporting_ || export_total_ <= 0) return;
    // Example: 2500 beacons out of 10000 gives 250 per mille, capped at 1000. Without a total, the
    // bar stays at 0 until OnExportDone hides it.
    export_progress_->setValue(static_cast<int>(
        std::min<std::int64_t>(1000, written * 1000 / std::max<std::int64_t>(export_total_, 1))));
}

void HistoryWindow::OnExportDone(bool written, const QString& status) {
    exporting_ = false;  // this was the export's last word
    export_progress_->setVisible(false);
    cancel_export_->setVisible(false);
    SetStatus(status, !written);
    UpdateActions();
    emit ExportFinished(written);
}

QString HistoryWindow::StatusText() const {
    return status_->text();
}

void HistoryWindow::SetStatus(const QString& text, bool failure) {
    // status_failure_ records whether the shown text reports a failure; failures show in red.
    status_failure_ = failure;
    status_->setText(text);
    status_->setStyleSheet(failure ? "color: rgb(176, 0, 0);" : QString());
}

void HistoryWindow::ShowArchiveError(const ArchiveError& error) {
    SetStatus(tr("Beacon archive %1: %2")
                  .arg(FromFileSystemPath(error.path), QString::fromStdString(error.reason)),
              true);
}

void HistoryWindow::UpdateActions() {
    // Loading and exporting need a chosen span, and Export also waits for a running export to end.
    load_->setEnabled(chosen_.has_value());
    export_->setEnabled(chosen_.has_value() && !exporting_);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;  // back from minimised: nothing new was asked for
    // Placed once, on the first show that is not spontaneous.
    if (!placed_) PlaceBesideParent();
    ApplyChosenRange();
}

void HistoryWindow::PlaceBesideParent() {
    // Set first, so that even without a parent or screen the placing is tried only once.
    placed_ = true;
    const QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (main == nullptr || main->screen() == nullptr) return;
    const QRect screen = main->screen()->availableGeometry();
    const QRect beside = main->frameGeometry();
    const int gap = 8;
    // Right of the main window with an 8-pixel gap. If that overruns the screen, it goes left of
    // the main window instead, but no further left than the screen.
    int x = beside.right() + gap;
    if (x + frameGeometry().width() > screen.right()) {
        x = std::max(screen.left(), beside.left() - gap - frameGeometry().width());
    }
    // Level with the main window's top, moved up so the bottom fits, and never above the screen's
    // top.
    const int y = std::clamp(beside.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() - frameGeometry().height()));
    move(x, y);
}

}  // namespace kestrin
