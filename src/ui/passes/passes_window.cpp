/*
 * Runs the passes window, which has a table of coming passes with a countdown that updates every
 * second and a table of past passes with the beacons the archive holds for each. Elements and the
 * station place come in through the setters; each setter rebuilds the missing-text label, and both
 * tables need both inputs (Ready). Refresh computes the next seven days of passes on the window's
 * thread and hands the past search, with copies of the model and station, to the read lane. Its
 * result comes back through OnPastPassesRead, which fills the past table and emits
 * PastPassesShown. A timer that runs only while the window is shown calls Tick.
 */
#include "ui/passes/passes_window.h"

#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "model/dates.h"
#include "orbit/pass_text.h"
#include "ui/common/count_text.h"
#include "ui/common/qt_text.h"
#include "ui/common/range_picker.h"

namespace kestrin {
namespace {

// One decimal and a degree sign: 12.34 gives "12.3°".
QString Degrees(double degrees) {
    return QStringLiteral("%1°").arg(degrees, 0, 'f', 1);
}

// The columns take their contents' width and share what is left, so no blank band stays
// right of them.
void FitColumns(QTableWidget& table) {
    // Worked example: columns of 100, 80 and 60 pixels in a 302-pixel viewport leave 62 spare; 62
    // / 3 gives 20 each with a remainder of 2, so the columns grow by 20, 20 and 22.
    table.resizeColumnsToContents();
    const int count = table.columnCount();
    int used = 0;
    for (int column = 0; column < count; ++column) used += table.columnWidth(column);
    const int spare = table.viewport()->width() - used;
    // When the contents already fill or overflow the viewport there is nothing to share; the count
    // check also keeps the division below from dividing by zero.
    if (count == 0 || spare <= 0) return;
    for (int column = 0; column < count; ++column) {
        // The remainder goes to the last column, so the columns end at the edge.
        const int share = spare / count + (column == count - 1 ? spare % count : 0);
        table.setColumnWidth(column, table.columnWidth(column) + share);
    }
}

// A table whose columns fill it at every width; a row is one line of text.
class FillingTable : public QTableWidget {
  public:
    FillingTable(int columns, QWidget* parent) : QTableWidget(0, columns, parent) {}

  protected:
    // The viewport, not the table: a scroll bar coming or going changes its width too.
    bool viewportEvent(QEvent* event) override {
        // The base class still handles every event and its result is returned unchanged; a resize
        // also fits the columns again.
        const bool handled = QTableWidget::viewportEvent(event);
        if (event->type() == QEvent::Resize) FitColumns(*this);
        return handled;
    }
};

// Builds a read-only table with whole-row single selection and rows of one line at a fixed height
// (font height plus 8 pixels); the last column does not stretch, which leaves all the widths to
// FitColumns.
QTableWidget* MakeTable(const QStringList& headers, QWidget* parent) {
    auto* table = new FillingTable(static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setStretchLastSection(false);
    return table;
}

void SetCell(QTableWidget& table, int row, int column, const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Only column 0 stays left-aligned; every column to its right is right-aligned.
    if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table.setItem(row, column, item);
}

}  // namespace

// Worked example: 7509 s gives 2 hours, 125 % 60 = 5 minutes and 9 s, shown as "2 h 05 min 09 s";
// the zero padding applies only when there are hours, so 252 s reads "4 min 12 s".
QString DurationText(std::int64_t seconds) {
    // A negative count, such as a time already past, shows as "0 s".
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    const std::int64_t rest = seconds % 60;
    if (hours > 0) {
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    if (minutes > 0) return QStringLiteral("%1 min %2 s").arg(minutes).arg(rest);
    return QStringLiteral("%1 s").arg(rest);
}

QString CountdownText(std::int64_t now_s, const std::vector<Pass>& passes) {
    for (const Pass& pass : passes) {
        // Rounded to whole seconds before any comparison, so the countdown works in the same units
        // as the clock.
        const auto aos_s = static_cast<std::int64_t>(std::llround(pass.aos_s));
        const auto los_s = static_cast<std::int64_t>(std::llround(pass.los_s));
        // Passes that have set are skipped, so in a list in time order the first pass still coming
        // or under way decides the text.
        if (los_s <= now_s) continue;
        // A pass flagged always_visible gets no countdown; the text names the search span instead,
        // 7 days from kNextPassesSpanS.
        if (pass.always_visible) {
            return QObject::tr("Always above the minimum elevation in the next %1 days, up to %2")
                .arg(kNextPassesSpanS / 86400)
                .arg(Degrees(pass.max_elevation_deg));
        }
        // If AOS is still ahead, the count is to AOS; otherwise the pass has risen and the count
        // is to LOS. For example, now 1000 and AOS 1125 give "Next AOS in 2 min 5 s".
        if (aos_s > now_s) {
            return QObject::tr("Next AOS in %1, up to %2")
                .arg(DurationText(aos_s - now_s), Degrees(pass.max_elevation_deg));
        }
        return QObject::tr("Pass under way: LOS in %1, up to %2")
            .arg(DurationText(los_s - now_s), Degrees(pass.max_elevation_deg));
    }
    // Reached only when the list is empty or every pass in it has set.
    return QObject::tr("No pass in the next %1 days.").arg(kNextPassesSpanS / 86400);
}

QString PassTimeText(double unix_seconds) {
    return QString::fromStdString(DateTimeText(std::llround(unix_seconds))) +
           QStringLiteral(" UTC");
}

QString ElementsAgeText(const Elements& elements, std::int64_t now_s) {
    // The age in days at now_s; beyond kOldElementsDays a hint to load newer elements is appended.
    const double age_days = ElementsAgeDays(elements, static_cast<double>(now_s));
    QString text = QObject::tr("Elements of %1, epoch %2, %3 days old")
                       .arg(QString::fromStdString(ElementsName(elements)),
                            PassTimeText(elements.EpochUnixSeconds()))
                       .arg(age_days, 0, 'f', 1);
    if (age_days > kOldElementsDays) {
        text += QObject::tr(
            ": old elements, the passes may be minutes off; load newer ones with "
            "File > Orbit elements...");
    }
    return text;
}

PassesWindow::PassesWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Passes"));
    setWindowTitle(tr("Passes"));
    // Every "now" in this window comes from clock_, which SetClock can replace.
    clock_ = [] { return QDateTime::currentSecsSinceEpoch(); };
    // One tick a second for the countdown; showEvent and hideEvent start and stop it.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &PassesWindow::Tick);
    BuildControls();
    // No setter has run yet, so there is no station, and the label starts out showing the place
    // hint.
    ShowMissing();
}

void PassesWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    missing_ = new QLabel(this);
    missing_->setObjectName(QStringLiteral("PassesMissing"));
    missing_->setWordWrap(true);
    missing_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(missing_);

    auto* next_box = new QGroupBox(tr("Next passes"), this);
    auto* next_layout = new QVBoxLayout(next_box);
    countdown_ = new QLabel(next_box);
    countdown_->setObjectName(QStringLiteral("PassesCountdown"));
    QFont big = countdown_->font();
    big.setBold(true);
    countdown_->setFont(big);
    elements_line_ = new QLabel(next_box);
    elements_line_->setObjectName(QStringLiteral("PassesElements"));
    elements_line_->setWordWrap(true);
    next_table_ = MakeTable({tr("AOS"), tr("TCA"), tr("LOS"), tr("Max. elevation"),
                             tr("AOS azimuth"), tr("TCA azimuth"), tr("LOS azimuth")},
                            next_box);
    next_table_->setObjectName(QStringLiteral("PassesNext"));
    next_layout->addWidget(countdown_);
    next_layout->addWidget(elements_line_);
    next_layout->addWidget(next_table_);
    // A stretch factor of 1 on both group boxes splits extra height between the next and the past
    // tables.
    layout->addWidget(next_box, 1);

    auto* past_box = new QGroupBox(tr("Past passes and their beacons"), this);
    auto* past_layout = new QVBoxLayout(past_box);
    auto* controls = new QHBoxLayout;
    range_ = new RangePicker(QStringLiteral("Passes"), false,
                             QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"), past_box);
    // Last7Days is also the preset ShowPastPasses falls back to when the picker has none.
    range_->SetPreset(RangePreset::Last7Days);
    show_pass_ = new QPushButton(tr("Show in History and Map"), past_box);
    show_pass_->setObjectName(QStringLiteral("PassesShowPass"));
    // Enabled only while a past row is selected; FillPastTable turns it off again after each
    // refill.
    show_pass_->setEnabled(false);
    controls->addWidget(range_);
    controls->addStretch(1);
    controls->addWidget(show_pass_);
    past_table_ = MakeTable({tr("AOS"), tr("TCA"), tr("LOS"), tr("Max. elevation"), tr("Beacons"),
                             tr("First beacon"), tr("Last beacon")},
                            past_box);
    past_table_->setObjectName(QStringLiteral("PassesPast"));
    past_status_ = new QLabel(past_box);
    past_status_->setObjectName(QStringLiteral("PassesPastStatus"));
    past_status_->setWordWrap(true);
    past_layout->addLayout(controls);
    past_layout->addWidget(past_table_);
    past_layout->addWidget(past_status_);
    layout->addWidget(past_box, 1);

    // Choosing a range runs ShowPastPasses again, which drops any read still running before
    // starting a new one.
    connect(range_, &RangePicker::Chosen, this, &PassesWindow::ShowPastPasses);
    connect(past_table_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { ChoosePastPass(row); });
    connect(past_table_, &QTableWidget::itemSelectionChanged, this,
            [this] { show_pass_->setEnabled(!past_table_->selectedItems().isEmpty()); });
    connect(show_pass_, &QPushButton::clicked, this, [this] {
        const QList<QTableWidgetItem*> chosen = past_table_->selectedItems();
        // The selection is single and whole-row, so the first selected item gives the one chosen
        // row.
        if (!chosen.isEmpty()) ChoosePastPass(chosen.front()->row());
    });
    resize(900, 640);
}

void PassesWindow::SetClock(Clock clock) {
    clock_ = std::move(clock);
}

// The old model is dropped before anything else, so no model built from earlier elements remains
// when none are given. The text becomes the elements line's tooltip when there are elements, and
// the missing sentence otherwise.
void PassesWindow::SetElements(std::optional<Elements> elements, const QString& source_or_missing) {
    elements_ = std::move(elements);
    model_.reset();
    elements_missing_.clear();
    if (elements_) {
        model_.emplace(*elements_);
        elements_line_->setToolTip(source_or_missing);
    } else {
        elements_missing_ = source_or_missing;
    }
    ShowMissing();
}

// Passes the source as the text when there are elements, and the missing sentence otherwise.
void PassesWindow::SetElements(const OrbitElements::State& state) {
    SetElements(state.elements, state.elements ? state.source : state.missing);
}

void PassesWindow::SetStationPlace(const StationPlaceCheck& place) {
    place_problems_ = place.problems;
    station_.reset();
    // A station exists only when the place check found no problem; otherwise the problems are kept
    // for the missing label.
    if (place.problems.empty()) {
        station_ = OrbitStation(place.place);
    }
    ShowMissing();
}

void PassesWindow::SetArchiveReader(ArchiveReader* reader, std::function<void()> prepare) {
    // The old lane is destroyed first and reading_past_ is cleared with it, so ReadingPastPasses
    // does not report a read from a lane that is gone.
    past_reads_.reset();
    reading_past_ = false;
    // A null reader leaves no lane, and ShowPastPasses then reports that there is no archive.
    if (reader != nullptr) past_reads_ = std::make_unique<ReadLane>(*reader, this);
    prepare_past_ = std::move(prepare);
}

QString PassesWindow::Missing() const {
    return missing_->text();
}

void PassesWindow::ShowMissing() {
    QStringList lines;
    if (!elements_) lines << elements_missing_;
    // The place problems and the hint share one line, joined by spaces.
    if (!station_) {
        // What is wrong, then once how to set it right.
        QStringList line;
        for (const std::string& problem : place_problems_) {
            line << QString::fromStdString(problem);
        }
        line << tr(
            "Set LATITUDE and LONGITUDE (degrees, north and east positive), and where it "
            "matters ALTITUDE (metres) and MIN_ELEVATION (degrees), in conf.ini.");
        lines << line.join(QLatin1Char(' '));
    }
    missing_->setText(lines.join(QLatin1Char('\n')));
    // Hidden once both elements and station are present, which is when Missing() returns empty.
    missing_->setVisible(!lines.isEmpty());
}

void PassesWindow::Refresh() {
    ComputeNextPasses();
    ShowPastPasses();
}

// Rebuilds next_ for the span from now to now plus kNextPassesSpanS. Without both inputs the list
// stays empty, but the age line still shows whenever there are elements.
void PassesWindow::ComputeNextPasses() {
    next_.clear();
    if (Ready()) {
        const auto now_s = static_cast<double>(clock_());
        const PassSearch search = FindPasses(*model_, *station_, now_s, now_s + kNextPassesSpanS);
        // A pass under way counts, one that has set does not.
        for (const Pass& pass : search.passes) {
            if (pass.los_s > now_s) next_.push_back(pass);
        }
        QString line = ElementsAgeText(*elements_, clock_());
        // The search can stop at an orbit error; the passes it did return are still listed, and
        // the line names the time it stopped at.
        if (search.error) {
            line += tr(". The orbit cannot be followed past %1: %2.")
                        .arg(PassTimeText(search.error_s),
                             QString::fromLatin1(Sgp4ErrorText(*search.error)));
        }
        elements_line_->setText(line);
    } else {
        elements_line_->setText(elements_ ? ElementsAgeText(*elements_, clock_()) : QString());
    }
    FillNextTable();
    // The countdown stays blank unless both elements and station are present.
    countdown_->setText(Ready() ? CountdownText(clock_(), next_) : QString());
}

void PassesWindow::FillNextTable() {
    // setRowCount drops rows beyond the new size, and every remaining cell is replaced with a new
    // item.
    next_table_->setRowCount(static_cast<int>(next_.size()));
    for (int row = 0; row < static_cast<int>(next_.size()); ++row) {
        const Pass& pass = next_[static_cast<std::size_t>(row)];
        SetCell(*next_table_, row, 0, PassTimeText(pass.aos_s));
        SetCell(*next_table_, row, 1, PassTimeText(pass.tca_s));
        SetCell(*next_table_, row, 2, PassTimeText(pass.los_s));
        SetCell(*next_table_, row, 3, Degrees(pass.max_elevation_deg));
        SetCell(*next_table_, row, 4, Degrees(pass.aos_azimuth_deg));
        SetCell(*next_table_, row, 5, Degrees(pass.tca_azimuth_deg));
        SetCell(*next_table_, row, 6, Degrees(pass.los_azimuth_deg));
    }
    FitColumns(*next_table_);
}

// past_ is cleared and the old read dropped first, so the table empties at once, whichever branch
// follows.
void PassesWindow::ShowPastPasses() {
    past_.clear();
    if (past_reads_) past_reads_->Drop();
    reading_past_ = false;
    QString status;
    if (!Ready()) {
        status = tr("Past passes need the elements and the station's place.");
    } else if (!past_reads_) {
        status =
            tr("No beacon archive: the past passes' beacons are counted from it "
               "(ARCHIVE in conf.ini).");
    } else {
        // Uses the picker's preset, or Last7Days when it has none, resolved at the clock's now and
        // passed the picker's FromTo bounds as well.
        const TimeRange range = RangeOfPreset(range_->Preset().value_or(RangePreset::Last7Days),
                                              clock_(), range_->FromTo());
        // prepare_past_ runs on the window's thread before the read starts.
        if (prepare_past_) prepare_past_();
        reading_past_ = true;
        // The search follows the orbit second by second: it runs beside the archive's read.
        past_reads_->Start(
            [this, model = *model_, station = *station_, range](const ReadContext& context) {
                ArchiveResult<PastPassSearch> found =
                    context.archive() ? FindPastPasses(**context.archive(), model, station, range)
                                      : ArchiveResult<PastPassSearch>(context.archive().Error());
                // The result is posted back rather than used here, so labels and tables are
                // changed only through OnPastPassesRead.
                context.Post([this, found = std::move(found)] { OnPastPassesRead(found); });
            });
        status = tr("Reading the archive ...");
    }
    past_status_->setText(status);
    FillPastTable();
    // Emitted here only when no read was started; otherwise OnPastPassesRead emits it, so each
    // call ends in exactly one PastPassesShown.
    if (!reading_past_) emit PastPassesShown();
}

void PassesWindow::OnPastPassesRead(const ArchiveResult<PastPassSearch>& found) {
    reading_past_ = false;
    QString status;
    // An archive error becomes the status, and the table stays empty because ShowPastPasses
    // cleared past_.
    if (!found) {
        status = tr("Beacon archive %1: %2")
                     .arg(FromFileSystemPath(found.Error().path),
                          QString::fromStdString(found.Error().reason));
    } else {
        past_ = found->passes;
        std::int64_t beacons = 0;
        for (const PastPass& pass : past_) beacons += pass.beacons;
        // Without a span there is no time range of beacons to report.
        if (!found->span) {
            status = tr("The archive holds no beacons with a time.");
        } else {
            // Gives, for example, "3 passes from … to …, 41 beacons heard in them", with the
            // singular or plural word chosen by CountText.
            status = tr("%1 from %2 to %3, %4 heard in them.")
                         .arg(CountText(static_cast<std::int64_t>(past_.size()), tr("pass"),
                                        tr("passes")),
                              PassTimeText(static_cast<double>(found->span->from_s)),
                              PassTimeText(static_cast<double>(found->span->to_s)),
                              CountText(beacons, tr("beacon"), tr("beacons")));
            if (found->error) {
                status += tr(" The orbit cannot be followed to the range's end: %1.")
                              .arg(QString::fromLatin1(Sgp4ErrorText(*found->error)));
            }
            // When the range was shortened, only the last kLongestPastSpanS of it were searched,
            // and the message says so.
            if (found->shortened) {
                status += tr(" The range is longer than %1 days: its last %1 days are shown.")
                              .arg(kLongestPastSpanS / 86400);
            }
        }
    }
    past_status_->setText(status);
    FillPastTable();
    emit PastPassesShown();
}

void PassesWindow::FillPastTable() {
    past_table_->setRowCount(static_cast<int>(past_.size()));
    for (int row = 0; row < static_cast<int>(past_.size()); ++row) {
        const PastPass& past = past_[static_cast<std::size_t>(row)];
        SetCell(*past_table_, row, 0, PassTimeText(past.pass.aos_s));
        SetCell(*past_table_, row, 1, PassTimeText(past.pass.tca_s));
        SetCell(*past_table_, row, 2, PassTimeText(past.pass.los_s));
        SetCell(*past_table_, row, 3, Degrees(past.pass.max_elevation_deg));
        SetCell(*past_table_, row, 4, QString::number(past.beacons));
        // A pass without first_s or last_s leaves that cell blank.
        SetCell(*past_table_, row, 5, past.first_s ? PassTimeText(*past.first_s) : QString());
        SetCell(*past_table_, row, 6, past.last_s ? PassTimeText(*past.last_s) : QString());
    }
    FitColumns(*past_table_);
    // The button stays off until a row is selected again.
    show_pass_->setEnabled(false);
}

void PassesWindow::ChoosePastPass(int row) {
    // Rows outside past_, such as one left from before a refill, are ignored.
    if (row < 0 || row >= static_cast<int>(past_.size())) return;
    const Pass& pass = past_[static_cast<std::size_t>(row)].pass;
    // Widened outward to whole seconds: AOS 100.4 and LOS 700.2 give the range 100 to 701, so the
    // whole pass lies inside it.
    emit PassChosen(TimeRange{static_cast<std::int64_t>(std::floor(pass.aos_s)),
                              static_cast<std::int64_t>(std::ceil(pass.los_s))});
}

void PassesWindow::Tick() {
    if (!Ready()) return;
    const std::int64_t now_s = clock_();
    // Once the first listed pass has set, the list is recomputed, which also sets the countdown;
    // otherwise only the text changes.
    if (!next_.empty() && next_.front().los_s <= static_cast<double>(now_s)) {
        ComputeNextPasses();
        return;
    }
    countdown_->setText(CountdownText(now_s, next_));
}

QString PassesWindow::Countdown() const {
    return countdown_->text();
}

QString PassesWindow::ElementsLine() const {
    return elements_line_->text();
}

QString PassesWindow::PastStatus() const {
    return past_status_->text();
}

// The tick runs only while the window is visible, so a hidden window does no work each second.
void PassesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tick_.start();
}

void PassesWindow::hideEvent(QHideEvent* event) {
    tick_.stop();
    QWidget::hideEvent(event);
}

}  // namespace kestrin
