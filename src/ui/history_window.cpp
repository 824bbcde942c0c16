/*
 * Builds and drives the history window: a range bar, a tree of catalogue values to tick, and a
 * plot whose time axis the user zooms and pans. A chosen preset becomes a span through
 * SpanOfPreset and ApplyChosenRange, ShowSpan sets the axis to it, and Query reads the envelope
 * and the beacon count from the archive on this thread, after which DrawEnvelope and FitValueAxes
 * turn the columns into lines, dots and value-axis ranges. User moves of the axis go through
 * OnTimeRangeChanged, which clamps the range and restarts the settle timer, so a read follows once
 * a gesture stops. Ticking values rebuilds the graphs and their unit axes and reads again, and the
 * CSV export writes the shown span's beacons through a QSaveFile. Nothing is read while the window
 * is hidden; showEvent starts the first read.
 */
#include "ui/history_window.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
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

#include "model/dates.h"
#include "model/numbers.h"
#include "output/record_export.h"
#include "ui/qt_text.h"
#include "ui/window_style.h"

namespace kestrin {

namespace {

// Seconds in a day; the presets and the tick-format thresholds count in it.
constexpr std::int64_t kDayS = 86400;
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

// Item data role that holds a value's catalogue index; group rows hold -1, so OnValueItemChanged
// ignores them.
constexpr int kValueIndexRole = Qt::UserRole;

// Full date-time text, used in status lines and in the hover read-out.
QString TimeText(std::int64_t unix_s) {
    return ToQString(DateTimeText(unix_s));
}

// Beacons at satellite times from..to fall into `columns` columns as the envelope cuts them:
// column c holds the times from + ceil(c * span / columns) on, span = to - from + 1.
std::int64_t ColumnStart(const Envelope& envelope, std::int64_t column) {
    // Rounds up with integer division. Worked: from 0, to 9 (span 10) at 4 columns gives starts 0,
    // 3, 5 and 8, and column 4, one past the end, starts at 10, so the last column holds seconds 8
    // and 9.
    const std::int64_t span = envelope.to_s - envelope.from_s + 1;
    const std::int64_t columns = envelope.column_count;
    return envelope.from_s + (column * span + columns - 1) / columns;
}

// Mean seconds per column as a double, with the span counted inclusively: 0..9 at 4 columns gives
// 2.5. Key positions and hover hit-testing use it, while ColumnStart gives the exact integer cuts.
double ColumnSeconds(const Envelope& envelope) {
    return (static_cast<double>(envelope.to_s - envelope.from_s) + 1) / envelope.column_count;
}

// An empty column has NaN for both extremes; a column is taken as empty only when both are NaN.
bool HasValue(const EnvelopeColumn& column) {
    return !std::isnan(column.min) || !std::isnan(column.max);
}

// "Battery Voltage (V): 7.2" or, for a column of several beacons, "... 7.1 .. 7.4".
QString ValueLine(int value_index, const EnvelopeColumn& column) {
    QString line = ToQString(CaptionWithUnit(value_index)) + QStringLiteral(": ") +
                   QString::fromStdString(ValueText(value_index, column.min));
    // Equal extremes, as a single beacon gives, print one number.
    if (column.max != column.min) {
        line += QStringLiteral(" .. ") + QString::fromStdString(ValueText(value_index, column.max));
    }
    return line;
}

// Compact UTC stamp with no spaces or colons, for the suggested export file name.
QString CompactTime(std::int64_t unix_s) {
    return QDateTime::fromSecsSinceEpoch(unix_s, Qt::UTC).toString("yyyyMMdd-HHmmss");
}

// The default SaveFileChooser: a save dialog filtered to .csv. Its empty result on cancel makes
// ExportWithDialog do nothing.
QString DefaultSaveFile(QWidget* parent, const QString& suggested_path) {
    return QFileDialog::getSaveFileName(parent,
                                        HistoryWindow::tr("Export the shown beacons as CSV"),
                                        suggested_path, HistoryWindow::tr("CSV (*.csv)"));
}

}  // namespace

// The clock defaults to the system's Unix seconds and the chooser to DefaultSaveFile; SetClock and
// SetSaveFileChooser replace them.
HistoryWindow::HistoryWindow(Archive& archive, QWidget* parent)
    : QWidget(parent, Qt::Window),
      archive_(archive),
      clock_([] { return QDateTime::currentSecsSinceEpoch(); }),
      choose_save_file_(DefaultSaveFile) {
    setObjectName("HistoryWindow");
    setWindowTitle(tr("KESTRIN - History"));
    // -1 marks every value as unticked, so each value's first tick picks a palette colour.
    colour_of_.fill(-1);
    // A one-shot timer that each axis change restarts. It fires only after the axis has kept still
    // for kSettleMs.
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kSettleMs);
    connect(&settle_timer_, &QTimer::timeout, this, [this] {
        // The settled read is not forced, so a span and width already drawn are not read twice.
        if (const std::optional<TimeSpan> span = ShownSpan()) Query(*span, false);
    });
    // Must run before SetValueChecked, which walks the value list that BuildControls fills.
    BuildControls();
    resize(1100, 640);
    // The battery first, as the value most looked back on.
    SetValueChecked(3, true);
    // Load and Export start disabled, because chosen_ stays empty until the window is shown and
    // reads.
    UpdateActions();
}

void HistoryWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* bar = new QHBoxLayout();
    layout->addLayout(bar);
    bar->addWidget(new QLabel(tr("Range:"), this));
    range_ = new QComboBox(this);
    range_->setObjectName("HistoryRange");
    range_->addItem(tr("Last 24 hours"), static_cast<int>(RangePreset::Last24Hours));
    range_->addItem(tr("Last 7 days"), static_cast<int>(RangePreset::Last7Days));
    range_->addItem(tr("Last 30 days"), static_cast<int>(RangePreset::Last30Days));
    range_->addItem(tr("All"), static_cast<int>(RangePreset::All));
    range_->addItem(tr("From ... to"), static_cast<int>(RangePreset::FromTo));
    // Selects the initial preset's entry before currentIndexChanged is connected below, so this
    // does not start a read.
    range_->setCurrentIndex(range_->findData(static_cast<int>(preset_)));
    bar->addWidget(range_);
    from_ = new QDateTimeEdit(this);
    to_ = new QDateTimeEdit(this);
    // Both edits work in UTC and stay hidden until the From ... to preset is chosen.
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss 'UTC'");
        edit->setCalendarPopup(true);
        edit->setVisible(false);
        bar->addWidget(edit);
    }
    from_->setObjectName("HistoryFrom");
    to_->setObjectName("HistoryTo");
    show_range_ = new QPushButton(tr("Show"), this);
    show_range_->setObjectName("HistoryShowRange");
    show_range_->setVisible(false);
    bar->addWidget(show_range_);
    // ChooseRange blocks this signal when it sets the combo itself, so choosing a preset does not
    // loop back here.
    connect(range_, &QComboBox::currentIndexChanged, this,
            [this] { ChooseRange(static_cast<RangePreset>(range_->currentData().toInt())); });
    // Show reads the two fields again, which may have been edited since the last choice.
    connect(show_range_, &QPushButton::clicked, this, [this] { ChooseRange(RangePreset::FromTo); });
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
    // On resize the value list keeps its width and the plot takes the rest.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 860});

    // Time-axis keys are Unix seconds, labelled as UTC dates.
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeSpec(Qt::UTC);
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel(tr("UTC"));
    plot_->yAxis2->grid()->setVisible(false);
    plot_->axisRect()->setMinimumMargins(QMargins(0, 8, 16, 0));
    // Time is what a history is explored along; the value axes follow what is drawn.
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Drag and wheel act on the time axis only; FitValueAxes sets the value axes from what was
    // read.
    plot_->axisRect()->setRangeDrag(Qt::Horizontal);
    plot_->axisRect()->setRangeZoom(Qt::Horizontal);
    plot_->axisRect()->setRangeDragAxes(plot_->xAxis, nullptr);
    plot_->axisRect()->setRangeZoomAxes(plot_->xAxis, nullptr);
    plot_->setNoAntialiasingOnDrag(true);
    plot_->setMouseTracking(true);
    // Picks the tick label format for the plot's initial range.
    UpdateTickFormat();

    // Every change of the time axis, whether by the user or by ShowSpan, goes through
    // OnTimeRangeChanged.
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
    // A double click returns to the chosen range and forces a read.
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this] { ResetView(); });
    connect(plot_, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { ShowReadout(event); });

    auto* bottom = new QHBoxLayout();
    layout->addLayout(bottom);
    status_ = new QLabel(this);
    status_->setObjectName("HistoryStatus");
    // Plain text, so archive paths and reasons in the status line are shown literally, not as rich
    // text.
    status_->setTextFormat(Qt::PlainText);
    bottom->addWidget(status_, 1);
    auto* hint = new QLabel(tr("Wheel: zoom   Drag: pan   Double click: whole range"), this);
    hint->setEnabled(false);
    bottom->addWidget(hint);
}

void HistoryWindow::BuildValueList() {
    // The groups top to bottom, and in each the values column by column, as the Telemetry
    // tab shows them.
    std::vector<CatalogueEntry> entries(kTelemetryCatalogue.begin(), kTelemetryCatalogue.end());
    // stable_sort keeps catalogue order among entries that share group, column and row.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tuple(static_cast<int>(a.group), a.column, a.row) <
               std::tuple(static_cast<int>(b.group), b.column, b.row);
    });
    // Blocks itemChanged while items are built and set unchecked, so OnValueItemChanged sees none
    // of them.
    const QSignalBlocker quiet(values_);
    for (int g = 0; g < kGroupCount; ++g) {
        auto* group =
            new QTreeWidgetItem(values_, {ToQString(GroupCaption(static_cast<Group>(g)))});
        // Group rows are enabled but not checkable and carry -1 in place of a value index.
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
    // Every group starts expanded.
    values_->expandAll();
}

void HistoryWindow::SetClock(Clock clock) {
    // Only the presets read the clock, and only when a range is applied.
    clock_ = std::move(clock);
}

void HistoryWindow::SetSaveFileChooser(SaveFileChooser chooser) {
    choose_save_file_ = std::move(chooser);
}

// Records the preset, syncs the combo, shows or hides the from/to controls, and applies the range
// at once.
void HistoryWindow::ChooseRange(RangePreset preset) {
    preset_ = preset;
    {
        // Blocked so that setting the combo here does not re-enter ChooseRange through
        // currentIndexChanged.
        const QSignalBlocker quiet(range_);
        range_->setCurrentIndex(range_->findData(static_cast<int>(preset)));
    }
    // The two fields and the Show button appear only for From ... to.
    const bool from_to = preset == RangePreset::FromTo;
    from_->setVisible(from_to);
    to_->setVisible(from_to);
    show_range_->setVisible(from_to);
    ApplyChosenRange();
}

// The fields are set first because SpanOfPreset reads the From ... to span from them.
void HistoryWindow::ChooseFromTo(std::int64_t from_s, std::int64_t to_s) {
    from_->setDateTime(QDateTime::fromSecsSinceEpoch(from_s, Qt::UTC));
    to_->setDateTime(QDateTime::fromSecsSinceEpoch(to_s, Qt::UTC));
    ChooseRange(RangePreset::FromTo);
}

// Gives the preset's span or none. why_none gets a message for the user, except on an archive
// error, which ShowArchiveError has already put in the status line. Worked: Last24Hours at now
// 100000 gives 13600..100000, 86401 seconds, since both ends count.
std::optional<TimeSpan> HistoryWindow::SpanOfPreset(RangePreset preset, QString& why_none) {
    const auto last = [this](std::int64_t seconds) {
        const std::int64_t now_s = clock_();
        return TimeSpan{now_s - seconds, now_s};
    };
    switch (preset) {
        case RangePreset::Last24Hours:
            return last(kDayS);
        case RangePreset::Last7Days:
            return last(7 * kDayS);
        case RangePreset::Last30Days:
            return last(30 * kDayS);
        // Equal ends are allowed and make a one-second span; OnTimeRangeChanged then widens the
        // axis to kMinimumSpanS.
        case RangePreset::FromTo: {
            const TimeSpan span{from_->dateTime().toSecsSinceEpoch(),
                                to_->dateTime().toSecsSinceEpoch()};
            if (span.to_s < span.from_s) {
                why_none = tr("The range ends before it begins.");
                return std::nullopt;
            }
            return span;
        }
        case RangePreset::All:
            break;
    }
    // The first and the newest beacon along the time index: two rows, where counting the
    // archive's sources would read all of it.
    const TimeRange timed{std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max()};
    std::optional<std::int64_t> first_s;
    std::optional<std::int64_t> last_s;
    // Returning false after the first beacon ends the visit, so only one row is read.
    auto error = archive_.VisitBeacons(timed, [&](const ArchivedBeacon& beacon) {
        first_s = beacon.satellite_time_s;
        return false;
    });
    if (!error) {
        // Asked only when the first read succeeded, and for one newest beacon.
        error = archive_.VisitNewestBeacons(timed, 1, [&](const ArchivedBeacon& beacon) {
            last_s = beacon.satellite_time_s;
            return false;
        });
    }
    if (error) {
        ShowArchiveError(*error);
        return std::nullopt;
    }
    // Either end missing means no timed beacon, which is not treated as an error.
    if (!first_s || !last_s) {
        why_none = tr("The archive holds no beacon with a time yet.");
        return std::nullopt;
    }
    return TimeSpan{*first_s, *last_s};
}

void HistoryWindow::ApplyChosenRange() {
    // Hidden, nothing is read; showEvent calls this again.
    if (!isVisible()) return;  // the window reads when it is shown
    QString why_none;
    chosen_ = SpanOfPreset(preset_, why_none);
    // With nothing to show, the old drawing, envelope and count are dropped and Load and Export
    // are disabled. After an archive error why_none is empty, so that error stays in the status
    // line.
    if (!chosen_) {
        envelope_ = Envelope{};
        shown_count_.reset();
        ClearDrawing();
        if (!why_none.isEmpty()) SetStatus(why_none);
        UpdateActions();
        return;
    }
    if (preset_ != RangePreset::FromTo) {
        // So that "From ... to" starts from what was shown.
        from_->setDateTime(QDateTime::fromSecsSinceEpoch(chosen_->from_s, Qt::UTC));
        to_->setDateTime(QDateTime::fromSecsSinceEpoch(chosen_->to_s, Qt::UTC));
    }
    // Actions are enabled before ShowSpan, since its read may fail while the range itself stands.
    UpdateActions();
    ShowSpan(*chosen_);
}

std::optional<TimeSpan> HistoryWindow::ShownSpan() const {
    // The axis runs from the start of the first second to the end of the last. 100.0..160.0 gives
    // 100..159, and a fractional range widens outwards: 100.4..159.6 also gives 100..159.
    if (!chosen_) return std::nullopt;
    const QCPRange range = plot_->xAxis->range();
    const auto from_s = static_cast<std::int64_t>(std::floor(range.lower));
    const auto to_s = static_cast<std::int64_t>(std::ceil(range.upper)) - 1;
    return TimeSpan{from_s, std::max(from_s, to_s)};
}

void HistoryWindow::ShowSpan(const TimeSpan& span) {
    // The axis runs to the end of the last second; a span of a few seconds is widened.
    showing_span_ = true;
    plot_->xAxis->setRange(static_cast<double>(span.from_s), static_cast<double>(span.to_s) + 1);
    showing_span_ = false;
    // Cleared afterwards as well, so an earlier zoom or pan no longer counts: Refresh recomputes
    // the preset again.
    moved_ = false;
    // The timer that the range change restarted is stopped; the forced read below takes its place.
    settle_timer_.stop();
    // Reads what the axis shows after any widening or clamping. The read is forced, because the
    // ticked values or the archive may have changed even when the span has not.
    Query(*ShownSpan(), true);
}

void HistoryWindow::ResetView() {
    if (chosen_) ShowSpan(*chosen_);
}

void HistoryWindow::Refresh() {
    // Unmoved, the preset is computed again, so Last ... follows the clock and All picks up new
    // beacons. After a zoom or pan the visible span is read again at once.
    if (!chosen_ || !moved_) {
        ApplyChosenRange();
    } else {
        Query(*ShownSpan(), true);
    }
}

void HistoryWindow::OnTimeRangeChanged() {
    const QCPRange range = plot_->xAxis->range();
    QCPRange sane = range;
    // Worked: a zoom to 100.0..104.0 (centre 102) becomes floor(97) = 97..107.
    if (sane.size() < kMinimumSpanS) {
        // On whole seconds, so that the span read is as long as the one shown.
        const double from = std::floor(sane.center() - kMinimumSpanS / 2);
        sane = QCPRange(from, from + kMinimumSpanS);
    }
    // Clamped to kFarthestS on each side; a range wider than both bounds ends up exactly
    // -kFarthestS..kFarthestS.
    if (sane.lower < -kFarthestS) sane = QCPRange(-kFarthestS, std::min(sane.upper, kFarthestS));
    if (sane.upper > kFarthestS) sane = QCPRange(std::max(sane.lower, -kFarthestS), kFarthestS);
    if (sane != range) {
        plot_->xAxis->setRange(sane);  // comes back here once more
        return;
    }
    UpdateTickFormat();
    if (!showing_span_) moved_ = true;
    // Each change restarts the timer, so a whole wheel or drag gesture leads to one read once it
    // stops.
    if (chosen_) settle_timer_.start();
}

void HistoryWindow::UpdateTickFormat() {
    auto ticker = plot_->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>();
    if (!ticker) return;
    const double span_s = plot_->xAxis->range().size();
    // More than three days shows dates only, more than ten minutes adds hours and minutes, and
    // shorter spans add seconds.
    if (span_s > 3 * kDayS) {
        ticker->setDateTimeFormat("yyyy-MM-dd");
    } else if (span_s > 600) {
        ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm");
    } else {
        ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm:ss");
    }
}

// Finds the child item carrying that catalogue index. setCheckState emits itemChanged, so
// OnValueItemChanged does the real work. An index not in the list changes nothing, and so does a
// state that is already set.
void HistoryWindow::SetValueChecked(int value_index, bool checked) {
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
    // Group rows carry -1 and are skipped.
    if (value_index < 0 || value_index >= kValueCount) return;
    const bool checked = item->checkState(0) == Qt::Checked;
    int& colour = colour_of_[static_cast<std::size_t>(value_index)];
    if (checked == (colour >= 0)) return;  // only the icon or text changed

    // Collected in list order after the change, so checked_ and the series follow the tree's
    // order, not the order of ticking.
    std::vector<QTreeWidgetItem*> ticked;
    for (int g = 0; g < values_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = values_->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->checkState(0) == Qt::Checked) ticked.push_back(group->child(i));
        }
    }
    // Worked: with colours 0 and 2 taken, the new value gets 1. Only when all ten are taken does
    // it fall back to (ticked - 1) mod 10, so an eleventh ticked value gets 0.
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
        // setIcon emits itemChanged again; blocking it keeps this handler from running a second
        // time for the same tick.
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
    RebuildSeries();
    // Forced, because the same span must now be read for a different set of values.
    if (const std::optional<TimeSpan> span = ShownSpan()) Query(*span, true);
}

// Drops every graph and added axis and builds them again from checked_. series_[k] therefore
// belongs to checked_[k], and DrawEnvelope and FitValueAxes pair it with envelope_.values[k] by
// position, the order in which Query passed checked_.
void HistoryWindow::RebuildSeries() {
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
    // The first unit goes on yAxis and the second on yAxis2. Later axes are added alternately: the
    // third on the left, the fourth on the right, and so on.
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
        // An empty unit never matches, so each value without a unit gets an axis of its own.
        auto shared = std::find_if(axes.begin(), axes.end(), [&](const UnitAxis& axis) {
            return !unit.empty() && axis.unit == unit;
        });
        if (shared == axes.end()) {
            QCPAxis* axis = next_axis();
            axes.push_back({std::string(unit), axis, {}});
            shared = axes.end() - 1;
        }
        shared->values.push_back(value_index);

        // max(0, ...) keeps the palette index valid even if a colour is not set.
        const QColor colour = kPalette[static_cast<std::size_t>(
            std::max(0, colour_of_[static_cast<std::size_t>(value_index)]))];
        // Two graphs per value on its unit's axis: the joined line first, then the dots for
        // isolated columns.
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

    // yAxis2 shows only when there is a second axis. yAxis is reset to unlabelled black first,
    // because with nothing ticked the loop below leaves it untouched.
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

// One column per pixel of the axis rect. Before the first layout it uses the widget width less
// kEstimatedMarginsPx, at least 1: a plot 860 px wide gives 740.
int HistoryWindow::ColumnCount() const {
    const int laid_out = plot_->axisRect()->width();
    if (laid_out > 0) return laid_out;
    return std::max(1, plot_->width() - kEstimatedMarginsPx);
}

void HistoryWindow::Query(const TimeSpan& span, bool force) {
    // Hidden, nothing is read; showEvent reads when the window appears.
    if (!isVisible()) return;
    const int columns = ColumnCount();
    // Unforced, a span and a width that envelope_ already covers are not read again.
    if (!force && span.from_s == envelope_.from_s && span.to_s == envelope_.to_s &&
        columns == envelope_.column_count) {
        return;
    }
    // The envelope is read first and the count only if that succeeded. Either failure clears the
    // drawing and the count and leaves the error in the status line.
    ArchiveResult<Envelope> envelope =
        archive_.QueryEnvelope(span.from_s, span.to_s, checked_, columns);
    ArchiveResult<std::int64_t> count =
        envelope ? archive_.CountBeacons({span.from_s, span.to_s}) : ArchiveResult<std::int64_t>(0);
    if (!envelope || !count) {
        ShowArchiveError(!envelope ? envelope.Error() : count.Error());
        envelope_ = Envelope{};
        shown_count_.reset();
        ClearDrawing();
        return;
    }
    envelope_ = std::move(*envelope);
    shown_count_ = *count;
    DrawEnvelope();
    // The value axes are fitted after drawing, from the same envelope.
    FitValueAxes();
    QString status = tr("%1 beacons from %2 to %3 UTC")
                         .arg(*shown_count_)
                         .arg(TimeText(span.from_s), TimeText(span.to_s));
    if (checked_.empty()) status += tr(" - tick values in the list to draw them");
    SetStatus(status);
    // A queued replot lets several changes in one event-loop pass paint once.
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void HistoryWindow::DrawEnvelope() {
    if (envelope_.column_count <= 0) {
        ClearDrawing();
        return;
    }
    // key_of is the centre of a column: from 1000 at 2.5 s per column puts column 2 at 1000 + 2.5
    // * 2.5 = 1006.25.
    const double column_s = ColumnSeconds(envelope_);
    const auto key_of = [&](std::size_t column) {
        return static_cast<double>(envelope_.from_s) +
               (static_cast<double>(column) + 0.5) * column_s;
    };
    // Neighbouring columns with beacons are joined unless the silence between them is long.
    const auto joined = [&](std::size_t left, std::size_t right) {
        // Worked at 100 s per column: columns 3 and 10 have six empty columns between them, 600 s,
        // so they are still joined; one more empty column leaves a gap.
        return static_cast<double>(right - left - 1) * column_s <= kJoinGapS;
    };
    // Pixels per column at the current width; with one column per pixel this is 1.
    const double px_per_column = static_cast<double>(ColumnCount()) / envelope_.column_count;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (std::size_t k = 0; k < series_.size() && k < envelope_.values.size(); ++k) {
        const std::vector<EnvelopeColumn>& columns = envelope_.values[k].columns;
        std::vector<std::size_t> filled;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (HasValue(columns[i])) filled.push_back(i);
        }
        QVector<double> line_keys;
        QVector<double> line_values;
        QVector<double> dot_keys;
        QVector<double> dot_values;
        line_keys.reserve(static_cast<qsizetype>(2 * filled.size() + 16));
        line_values.reserve(line_keys.capacity());
        for (std::size_t j = 0; j < filled.size(); ++j) {
            const std::size_t i = filled[j];
            const EnvelopeColumn& column = columns[i];
            const bool joins_left = j > 0 && joined(filled[j - 1], i);
            const bool joins_right = j + 1 < filled.size() && joined(i, filled[j + 1]);
            const double key = key_of(i);
            // A NaN point midway between two unjoined columns breaks the line there, and
            // QCustomPlot draws that break as a gap.
            if (j > 0 && !joins_left) {
                line_keys.push_back((key_of(filled[j - 1]) + key) / 2);
                line_values.push_back(nan);
            }
            // Entered from the end nearer the line's last point, so the trace does not zigzag.
            double first = column.min;
            double second = column.max;
            if (joins_left &&
                std::abs(line_values.back() - second) < std::abs(line_values.back() - first)) {
                std::swap(first, second);
            }
            line_keys.push_back(key);
            line_values.push_back(first);
            // Equal extremes add one point, not two.
            if (second != first) {
                line_keys.push_back(key);
                line_values.push_back(second);
            }
            // A column joined on neither side has no segment of the line, so it also goes into the
            // dots graph to stay visible.
            if (!joins_left && !joins_right) {
                dot_keys.push_back(key);
                dot_values.push_back(column.min);
                if (column.max != column.min) {
                    dot_keys.push_back(key);
                    dot_values.push_back(column.max);
                }
            }
        }
        const Series& series = series_[k];
        // true says the keys are already sorted, which they are, since filled columns are taken
        // left to right.
        series.line->setData(line_keys, line_values, true);
        series.dots->setData(dot_keys, dot_values, true);
        // Far apart, each beacon is a dot on a smoothed line; packed, smoothing a column's
        // segment only blurs it and costs a paint several times over.
        const bool sparse = !filled.empty() && px_per_column * static_cast<double>(columns.size()) /
                                                       static_cast<double>(filled.size()) >=
                                                   kSparsePxPerPoint;
        series.line->setScatterStyle(sparse ? QCPScatterStyle(QCPScatterStyle::ssDisc, 3)
                                            : QCPScatterStyle());
        series.line->setAntialiased(sparse);
        series.line->setAntialiasedScatters(true);
    }
}

// Fits each value axis to the lowest min and highest max over all its series' columns, skipping
// NaN, with a 5% margin. A flat value v other than 0 gets a margin of 10% of |v|, and 0 gets 1: a
// constant 7.2 shows 6.48..7.92.
void HistoryWindow::FitValueAxes() {
    struct Extent {
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
    };
    std::vector<std::pair<QCPAxis*, Extent>> extents;
    for (std::size_t k = 0; k < series_.size() && k < envelope_.values.size(); ++k) {
        auto found = std::find_if(extents.begin(), extents.end(), [&](const auto& entry) {
            return entry.first == series_[k].axis;
        });
        if (found == extents.end()) {
            extents.emplace_back(series_[k].axis, Extent{});
            found = extents.end() - 1;
        }
        for (const EnvelopeColumn& column : envelope_.values[k].columns) {
            if (!std::isnan(column.min))
                found->second.lowest = std::min(found->second.lowest, column.min);
            if (!std::isnan(column.max)) {
                found->second.highest = std::max(found->second.highest, column.max);
            }
        }
    }
    for (const auto& [axis, extent] : extents) {
        // An axis with no beacon in the span keeps its previous range.
        if (!std::isfinite(extent.lowest) || !std::isfinite(extent.highest)) continue;
        const double span = extent.highest - extent.lowest;
        const double margin =
            span > 0 ? span * 0.05 : (extent.lowest != 0 ? std::abs(extent.lowest) * 0.1 : 1.0);
        axis->setRange(extent.lowest - margin, extent.highest + margin);
    }
}

// Keeps the graphs and axes and empties only their data, so the ticked values and their colours
// stay.
void HistoryWindow::ClearDrawing() {
    for (const Series& series : series_) {
        series.line->data()->clear();
        series.dots->data()->clear();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Linear search over series_; an unticked value gives nullptr.
QCPAxis* HistoryWindow::ValueAxisOf(int value_index) const {
    for (const Series& series : series_) {
        if (series.value_index == value_index) return series.axis;
    }
    return nullptr;
}

QCPGraph* HistoryWindow::LineOf(int value_index) const {
    for (const Series& series : series_) {
        if (series.value_index == value_index) return series.line;
    }
    return nullptr;
}

QString HistoryWindow::ReadoutAt(QPoint position) const {
    // No envelope, no ticked values, or a point outside the axis rect gives an empty read-out.
    if (envelope_.column_count <= 0 || envelope_.values.empty() ||
        !plot_->axisRect()->rect().contains(position)) {
        return {};
    }
    const double column_s = ColumnSeconds(envelope_);
    const double key = plot_->xAxis->pixelToCoord(position.x());
    // The on-screen width of one column, measured through the axis so it follows zoom and pan.
    const double px_per_column =
        std::abs(plot_->xAxis->coordToPixel(static_cast<double>(envelope_.from_s) + column_s) -
                 plot_->xAxis->coordToPixel(static_cast<double>(envelope_.from_s)));
    // Reach in columns: at 0.5 px per column, 4 px reaches 8 columns; at 10 px per column it
    // reaches 1. The floor keeps the division finite.
    const auto reach =
        static_cast<std::int64_t>(std::ceil(kHoverReachPx / std::max(px_per_column, 1e-9)));
    // The column under the pointer. It can lie outside 0..column_count-1, which has_beacons
    // rejects.
    const auto under = static_cast<std::int64_t>(
        std::floor((key - static_cast<double>(envelope_.from_s)) / column_s));
    const auto has_beacons = [&](std::int64_t column) {
        if (column < 0 || column >= envelope_.column_count) return false;
        return std::any_of(envelope_.values.begin(), envelope_.values.end(),
                           [&](const auto& value) {
                               return HasValue(value.columns[static_cast<std::size_t>(column)]);
                           });
    };
    // The nearest column with beacons within reach of the pointer.
    std::optional<std::int64_t> column;
    // Searches outwards one column at a time, left before right, so a tie goes to the earlier
    // column.
    for (std::int64_t distance = 0; distance <= reach && !column; ++distance) {
        if (has_beacons(under - distance)) {
            column = under - distance;
        } else if (has_beacons(under + distance)) {
            column = under + distance;
        }
    }
    if (!column) return {};

    const std::int64_t first_s = ColumnStart(envelope_, *column);
    // The column's exact seconds come from ColumnStart; a one-second column shows a single time.
    const std::int64_t last_s = std::max(first_s, ColumnStart(envelope_, *column + 1) - 1);
    QString text = TimeText(first_s);
    if (last_s != first_s) text += QStringLiteral(" .. ") + TimeText(last_s);
    // Only values with a beacon in that column get a line.
    for (const ValueEnvelope& value : envelope_.values) {
        const EnvelopeColumn& extremes = value.columns[static_cast<std::size_t>(*column)];
        if (HasValue(extremes)) text += QLatin1Char('\n') + ValueLine(value.value_index, extremes);
    }
    return text;
}

void HistoryWindow::ShowReadout(QMouseEvent* event) {
    // Hovering with no button pressed shows the read-out; an empty read-out hides any tooltip.
    if (event->buttons() != Qt::NoButton) return;  // dragging, not hovering
    const QString text = ReadoutAt(event->position().toPoint());
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), PlainToolTip(text), plot_);
    }
}

void HistoryWindow::RequestLoad() {
    // Nothing is emitted while no range is chosen.
    if (const std::optional<TimeSpan> span = ShownSpan()) {
        emit LoadRangeRequested(span->from_s, span->to_s);
    }
}

void HistoryWindow::ExportWithDialog() {
    const std::optional<TimeSpan> span = ShownSpan();
    if (!span) return;
    // The suggested name lies in the home directory and carries the shown span's compact UTC ends.
    const QString suggested =
        QDir::home().filePath(QStringLiteral("kestrin-history-%1-%2.csv")
                                  .arg(CompactTime(span->from_s), CompactTime(span->to_s)));
    const QString path = choose_save_file_(this, suggested);
    if (!path.isEmpty()) ExportCsv(path);
}

// Writes the shown span on this thread under a wait cursor and returns whether the file was
// committed. The status line reports the count written or the reason for failure.
bool HistoryWindow::ExportCsv(const QString& path) {
    const std::optional<TimeSpan> span = ShownSpan();
    const QString shown_path = QDir::toNativeSeparators(path);
    if (!span) {
        SetStatus(tr("%1 was not written: nothing is shown").arg(shown_path), true);
        return false;
    }
    // Written beside the file and put in its place at the end, so a failure never leaves
    // a part of the range behind under the chosen name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        SetStatus(tr("%1 could not be written: %2").arg(shown_path, file.errorString()), true);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A header line, then one line per beacon numbered from 1, in the order VisitBeacons gives
    // them.
    std::string pending = RecordCsvHeader();
    pending += '\n';
    // Writes the buffer and empties it; a short or failed write returns false.
    const auto write_pending = [&] {
        const bool written = file.write(pending.data(), static_cast<qint64>(pending.size())) ==
                             static_cast<qint64>(pending.size());
        pending.clear();
        return written;
    };
    int written_beacons = 0;
    bool write_failed = false;
    const std::optional<ArchiveError> read_error =
        archive_.VisitBeacons({span->from_s, span->to_s}, [&](const ArchivedBeacon& beacon) {
            AppendRecordCsvLine(pending, ++written_beacons, beacon.record);
            pending += '\n';
            // Flushes at about kExportChunkBytes, so the buffer stays bounded; a failed write ends
            // the visit by returning false.
            if (pending.size() >= kExportChunkBytes && !write_pending()) write_failed = true;
            return !write_failed;
        });
    // The last partial chunk is written only when nothing has failed so far.
    if (!read_error && !write_failed && !write_pending()) write_failed = true;
    // Short-circuit: commit is attempted only after a clean read and clean writes.
    const bool committed = !read_error && !write_failed && file.commit();
    QApplication::restoreOverrideCursor();
    // A read error discards the partly written file and names the archive path and the reason.
    if (read_error) {
        file.cancelWriting();
        SetStatus(tr("%1 was not written: beacon archive %2: %3")
                      .arg(shown_path, FromFileSystemPath(read_error->path),
                           QString::fromStdString(read_error->reason)),
                  true);
        return false;
    }
    if (!committed) {
        const QString reason = file.errorString();
        file.cancelWriting();
        SetStatus(tr("%1 could not be written: %2").arg(shown_path, reason), true);
        return false;
    }
    // Success reports the number of beacons written and the native path.
    SetStatus(tr("%1 beacons written to %2").arg(written_beacons).arg(shown_path));
    return true;
}

QString HistoryWindow::StatusText() const {
    return status_->text();
}

void HistoryWindow::SetStatus(const QString& text, bool failure) {
    // Failures show in dark red; any other text clears the style.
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
    // Load and Export need a chosen range; the shown span follows from it.
    load_->setEnabled(chosen_.has_value());
    export_->setEnabled(chosen_.has_value());
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;  // back from minimised: nothing new was asked for
    if (!placed_) PlaceBesideParent();
    // Each non-spontaneous show reads the chosen range again, with presets counted from the
    // clock's now.
    ApplyChosenRange();
}

void HistoryWindow::PlaceBesideParent() {
    // Set first, so placement is tried once per window even when it returns early below.
    placed_ = true;
    const QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (main == nullptr || main->screen() == nullptr) return;
    const QRect screen = main->screen()->availableGeometry();
    const QRect beside = main->frameGeometry();
    const int gap = 8;
    // To the right of the main window with an 8 px gap, or to its left when that would cross the
    // screen's right edge, but never past the screen's left edge.
    int x = beside.right() + gap;
    if (x + frameGeometry().width() > screen.right()) {
        x = std::max(screen.left(), beside.left() - gap - frameGeometry().width());
    }
    // The top is aligned with the main window, kept between the screen's top and the lowest top
    // that still fits the window.
    const int y = std::clamp(beside.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() - frameGeometry().height()));
    move(x, y);
}

}  // namespace kestrin
