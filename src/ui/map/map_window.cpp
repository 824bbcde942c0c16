/*
 * Shows aircraft reports on a MapCanvas, with a table of one aircraft's reports beside it, an
 * altitude legend, a status line and GeoJSON or KML export. The reports come either from the
 * running session (SetReports, AddReports) or from an archive read over a chosen time range on a
 * ReadLane, and CurrentReports picks between the two by range_shown_. Relayout is the one path to
 * the canvas: it rebuilds tracks when tracks_stale_ is set, lays out the filtered dots with
 * LayOutMap, judges shown reports against the satellite footprint when an orbit is set, and hands
 * dots, track index lists and outside reports to the canvas. Every index held in shown_, listed_,
 * outside_ and outside_verdicts_ points into CurrentReports, so each change of source clears or
 * rebuilds them. UpdateSatelliteTrack and UpdateFootprint make the satellite's track and footprint
 * follow the shown time span and the slider.
 */
#include "ui/map/map_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "adsb/map_layout.h"
#include "archive/range_preset.h"
#include "model/file_io.h"
#include "model/numbers.h"
#include "orbit/earth.h"
#include "orbit/passes.h"
#include "session/archived_reports.h"
#include "ui/common/count_text.h"
#include "ui/common/qt_text.h"
#include "ui/common/range_picker.h"
#include "ui/common/window_style.h"
#include "ui/map/map_canvas.h"

namespace kestrin {

namespace {

// New rows of a load are laid out together at most this often.
constexpr int kRelayoutDelayMs = 200;

// Latitude first, then longitude, each as an absolute value to five decimals with a degree sign
// and a hemisphere letter; a latitude of -33.5 gives "33.50000° S".
QString PositionText(const AircraftReport& report) {
    const std::optional<GeoPoint> place = ReportedPosition(report);
    if (!place) return MapWindow::tr("no position");
    const auto coordinate = [](double degrees, char positive, char negative) {
        return QString::number(std::abs(degrees), 'f', 5) + QChar(0x00B0) + ' ' +
               QChar(degrees < 0 ? negative : positive);
    };
    return coordinate(place->latitude_deg, 'N', 'S') + ", " +
           coordinate(place->longitude_deg, 'E', 'W');
}

// The count with the singular or plural noun, as CountText words it.
QString Reports(std::size_t count) {
    return CountText(static_cast<std::int64_t>(count), MapWindow::tr("report"),
                     MapWindow::tr("reports"));
}

QString Tracks(std::size_t count) {
    return CountText(static_cast<std::int64_t>(count), MapWindow::tr("track"),
                     MapWindow::tr("tracks"));
}

// "1 of 4 reports has no position", "3 of 4 reports have no position".
QString WithoutPositionText(std::size_t without, std::size_t all) {
    // The verb agrees with the count without a position, not with the total: 1 gives "has" and any
    // other count gives "have".
    return MapWindow::tr("%1 of %2 %3 no position")
        .arg(without)
        .arg(Reports(all))
        .arg(without == 1 ? MapWindow::tr("has") : MapWindow::tr("have"));
}

QString AltitudeText(double altitude_ft) {
    // A NaN or infinite altitude stands for an unknown altitude, so no number is printed.
    if (!std::isfinite(altitude_ft)) return MapWindow::tr("altitude unknown");
    return QString::fromStdString(NumberText(altitude_ft)) + " ft";
}

}  // namespace

AltitudeLegend::AltitudeLegend(QWidget* parent) : QWidget(parent) {
    setObjectName("MapLegend");
    // The minimum is the legend's own size hint, so the bottom row cannot squeeze the bar and its
    // labels.
    setMinimumSize(sizeHint());
}

// Stops are placed along the bar in proportion to their altitude between the first and the last
// stop. This relies on at least two stops with different altitudes.
void AltitudeLegend::paintEvent(QPaintEvent* /*event*/) {
    const std::span<const AltitudeStop> stops = AltitudeColourStops();
    const double lowest = stops.front().altitude_ft;
    const double highest = stops.back().altitude_ft;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const QString unit = tr("Altitude, ft");
    // An 8-pixel gap after the caption; the bar starts there.
    const int unit_width = metrics.horizontalAdvance(unit) + 8;
    painter.drawText(QRect(0, 0, unit_width, 14), Qt::AlignLeft | Qt::AlignVCenter, unit);

    // The 52 pixels kept on the right hold the unknown-altitude swatch (10 gap, 10 wide), the "?"
    // after it and half of the last label.
    const QRectF bar(unit_width, 2, width() - unit_width - 52, 10);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    for (const AltitudeStop& stop : stops) {
        // The position is the stop's fraction of the altitude span: with stops at 0 and 40000 ft,
        // a stop at 10000 ft sits at 0.25.
        gradient.setColorAt((stop.altitude_ft - lowest) / (highest - lowest),
                            QColor(stop.colour.red, stop.colour.green, stop.colour.blue));
    }
    painter.fillRect(bar, gradient);
    painter.setPen(palette().color(QPalette::WindowText));
    // Starting well left of the bar means the first label always fits.
    double free_from = bar.left() - 100;  // where the next label may begin
    for (const AltitudeStop& stop : stops) {
        const double x =
            bar.left() + (stop.altitude_ft - lowest) / (highest - lowest) * bar.width();
        painter.drawLine(QPointF(x, bar.bottom()), QPointF(x, bar.bottom() + 3));
        const QString label =
            stop.altitude_ft == 0 ? QString("0") : QString::number(stop.altitude_ft / 1000.0) + "k";
        const double label_width = metrics.horizontalAdvance(label);
        // Stops close together low on the scale keep their ticks but not every label.
        if (x - label_width / 2 < free_from) continue;
        painter.drawText(QPointF(x - label_width / 2, bar.bottom() + 4 + metrics.ascent()), label);
        // The next label must begin at least 4 pixels after this one ends.
        free_from = x + label_width / 2 + 4;
    }
    // Reports whose altitude is not a number.
    const QRectF unknown(bar.right() + 10, bar.top(), 10, 10);
    // The swatch uses the colour that dots with an unknown altitude get.
    painter.fillRect(unknown, QColor(kUnknownAltitudeColour.red, kUnknownAltitudeColour.green,
                                     kUnknownAltitudeColour.blue));
    painter.drawText(QPointF(unknown.right() + 4, unknown.bottom()), "?");
}

MapWindow::MapWindow(const AircraftRegister& aircraft_register, QWidget* parent)
    : QWidget(parent, Qt::Window), register_(aircraft_register) {
    setObjectName("MapWindow");
    setWindowTitle(tr("KESTRIN - Aircraft map"));
    // Single-shot, so a burst of AddReports calls turns into one Relayout at most every
    // kRelayoutDelayMs.
    relayout_timer_.setSingleShot(true);
    relayout_timer_.setInterval(kRelayoutDelayMs);
    connect(&relayout_timer_, &QTimer::timeout, this, [this] { Relayout(); });
    // The controls must exist before the first Relayout, which reads gap_, filter_, only_outside_
    // and canvas_.
    BuildControls();
    resize(1180, 760);
    Relayout();
}

void MapWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* bar = new QHBoxLayout();
    layout->addLayout(bar);

    range_controls_ = new QWidget(this);
    auto* range_layout = new QHBoxLayout(range_controls_);
    range_layout->setContentsMargins(0, 0, 0, 0);
    range_ = new RangePicker("Map", true, "yyyy-MM-dd HH:mm 'UTC'", range_controls_);
    range_layout->addWidget(new QLabel(tr("Reports:"), range_controls_));
    range_layout->addWidget(range_);
    // Hidden until SetRangeSource supplies a source.
    range_controls_->setVisible(false);
    bar->addWidget(range_controls_);
    // Each choice made in the picker starts a new read of the range.
    connect(range_, &RangePicker::Chosen, this, [this] { ApplyRangeChoice(); });
    bar->addStretch(1);

    // The range's "From ... to" fields need the first row's width: the track's settings take
    // a row of their own, so the window fits a 1280-pixel screen whatever the range shows.
    auto* track_bar = new QHBoxLayout();
    layout->addLayout(track_bar);
    track_bar->addWidget(new QLabel(tr("Track gap:"), this));
    gap_ = new QSpinBox(this);
    gap_->setObjectName("MapGap");
    // The value is in minutes, from 1 minute to 24 hours; wherever tracks are built it is
    // multiplied by 60 to get seconds.
    gap_->setRange(1, 24 * 60);
    gap_->setValue(static_cast<int>(kDefaultTrackGapS / 60));
    gap_->setSuffix(tr(" min"));
    gap_->setToolTip(tr("Reports of one aircraft less than this far apart are joined"));
    track_bar->addWidget(gap_);
    // A new gap marks the tracks stale and lays out at once, without waiting for the timer.
    connect(gap_, &QSpinBox::valueChanged, this, [this] {
        tracks_stale_ = true;
        Relayout();
    });

    track_bar->addSpacing(12);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("MapFilter");
    filter_->setPlaceholderText(tr("Filter: address or registration"));
    filter_->setClearButtonEnabled(true);
    filter_->setMinimumWidth(200);
    filter_->setMaximumWidth(360);
    track_bar->addWidget(filter_, 1);
    track_bar->addStretch(1);
    // A filter change keeps the built tracks; only the choice of shown reports is redone.
    connect(filter_, &QLineEdit::textChanged, this, [this] { Relayout(); });

    export_geojson_ = new QPushButton(tr("GeoJSON..."), this);
    export_geojson_->setObjectName("MapExportGeoJson");
    export_geojson_->setToolTip(tr("Save the shown reports and tracks as GeoJSON"));
    export_kml_ = new QPushButton(tr("KML..."), this);
    export_kml_->setObjectName("MapExportKml");
    export_kml_->setToolTip(tr("Save the shown reports and tracks as KML"));
    bar->addWidget(export_geojson_);
    bar->addWidget(export_kml_);
    connect(export_geojson_, &QPushButton::clicked, this, [this] { ExportWithDialog(false); });
    connect(export_kml_, &QPushButton::clicked, this, [this] { ExportWithDialog(true); });

    satellite_controls_ = new QWidget(this);
    satellite_controls_->setObjectName("MapSatellite");
    auto* satellite_row = new QHBoxLayout(satellite_controls_);
    satellite_row->setContentsMargins(0, 0, 0, 0);
    satellite_row->addWidget(new QLabel(tr("Footprint at:"), satellite_controls_));
    footprint_slider_ = new QSlider(Qt::Horizontal, satellite_controls_);
    footprint_slider_->setObjectName("MapFootprintTime");
    footprint_slider_->setToolTip(
        tr("Moves the satellite's footprint over the shown time; a click on a report puts it "
           "at that report's position time"));
    satellite_row->addWidget(footprint_slider_, 1);
    footprint_label_ = new QLabel(satellite_controls_);
    footprint_label_->setObjectName("MapFootprintLabel");
    footprint_label_->setMinimumWidth(170);
    satellite_row->addWidget(footprint_label_);
    only_outside_ = new QCheckBox(tr("Only reports outside the footprint"), satellite_controls_);
    only_outside_->setObjectName("MapOnlyOutside");
    only_outside_->setToolTip(
        tr("Shows only the reports whose aircraft could not see the satellite at their "
           "position time: a wrong time or position"));
    satellite_row->addWidget(only_outside_);
    // Hidden until SetOrbit gives an orbit.
    satellite_controls_->setVisible(false);
    layout->addWidget(satellite_controls_);
    // The slider counts seconds from track_from_s_: with a track from 1000 s, a value of 300 puts
    // the footprint at 1300 s.
    connect(footprint_slider_, &QSlider::valueChanged, this, [this](int value) {
        footprint_time_s_ = track_from_s_ + value;
        UpdateFootprint();
    });
    connect(only_outside_, &QCheckBox::toggled, this, [this] { Relayout(); });

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    canvas_ = new MapCanvas(splitter);
    splitter->addWidget(canvas_);
    connect(canvas_, &MapCanvas::ReportHovered, this, &MapWindow::ShowHover);
    // The canvas reports a dot's MapDot::report, which Relayout fills with the index into
    // CurrentReports; -1 means the bare map and clears the selection.
    connect(canvas_, &MapCanvas::ReportClicked, this, [this](qint64 report) {
        if (report < 0) {
            SelectAddress(std::nullopt);
        } else {
            const AircraftReport& clicked = CurrentReports()[static_cast<std::size_t>(report)];
            SelectAddress(clicked.address);
            // With an orbit, clicking a report that has a position time also moves the footprint
            // to that time.
            if (orbit_ && clicked.position_time_s) {
                SetFootprintTime(static_cast<double>(*clicked.position_time_s));
            }
        }
    });

    auto* side = new QWidget(splitter);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(4, 0, 0, 0);
    aircraft_title_ = new QLabel(side);
    aircraft_title_->setObjectName("MapAircraftTitle");
    aircraft_title_->setTextFormat(Qt::PlainText);
    aircraft_title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    side_layout->addWidget(aircraft_title_);
    aircraft_reports_ = new QTableWidget(0, 4, side);
    aircraft_reports_->setObjectName("MapAircraftReports");
    aircraft_reports_->setHorizontalHeaderLabels(
        {tr("Time"), tr("Altitude, ft"), tr("Latitude"), tr("Longitude")});
    aircraft_reports_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    aircraft_reports_->setSelectionBehavior(QAbstractItemView::SelectRows);
    aircraft_reports_->setSelectionMode(QAbstractItemView::SingleSelection);
    aircraft_reports_->verticalHeader()->setVisible(false);
    aircraft_reports_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    aircraft_reports_->setAlternatingRowColors(true);
    side_layout->addWidget(aircraft_reports_, 1);
    // A row maps through listed_ to a report index; -1 (table cleared) and rows past listed_ are
    // ignored.
    connect(aircraft_reports_, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row < 0 || static_cast<std::size_t>(row) >= listed_.size()) return;
        canvas_->SetHighlightedReport(
            static_cast<std::uint32_t>(listed_[static_cast<std::size_t>(row)]));
    });
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({800, 380});

    auto* bottom = new QHBoxLayout();
    layout->addLayout(bottom);
    bottom->addWidget(new AltitudeLegend(this));
    bottom->addSpacing(12);
    status_ = new QLabel(this);
    status_->setObjectName("MapStatus");
    status_->setTextFormat(Qt::PlainText);
    // Wrapped, so that a longer status ("Reading the range ...") never widens the window.
    status_->setWordWrap(true);
    status_->setMinimumWidth(120);
    bottom->addWidget(status_, 1);
    read_progress_ = new QProgressBar(this);
    read_progress_->setObjectName("MapReadProgress");
    // Progress is counted in thousandths, to match done * 1000 in OnRangeBatch.
    read_progress_->setRange(0, 1000);
    read_progress_->setMaximumWidth(220);
    read_progress_->setVisible(false);
    bottom->addWidget(read_progress_);
    cancel_read_ = new QPushButton(tr("Cancel"), this);
    cancel_read_->setObjectName("MapCancelRead");
    cancel_read_->setToolTip(tr("Stop reading the range; the reports read so far stay"));
    cancel_read_->setVisible(false);
    bottom->addWidget(cancel_read_);
    connect(cancel_read_, &QPushButton::clicked, this, [this] { CancelRangeRead(); });
    auto* hint = new QLabel(tr("Wheel: zoom   Drag: pan   Double click: whole world"), this);
    hint->setEnabled(false);
    bottom->addWidget(hint);
}

const std::vector<AircraftReport>& MapWindow::CurrentReports() const {
    // While a range is shown its reports are used even when none have been read yet.
    return range_shown_ ? range_reports_ : run_reports_;
}

// Run reports are always stored. While a range is shown they wait unseen; otherwise any pending
// timed layout is dropped and the new set is laid out at once with rebuilt tracks.
void MapWindow::SetReports(std::vector<AircraftReport> reports) {
    run_reports_ = std::move(reports);
    if (range_shown_) return;
    relayout_timer_.stop();
    tracks_stale_ = true;
    Relayout();
}

void MapWindow::AddReports(std::span<const AircraftReport> reports) {
    run_reports_.insert(run_reports_.end(), reports.begin(), reports.end());
    if (range_shown_) return;
    tracks_stale_ = true;
    // Starting the timer only when it is idle lays out a steady stream every 200 ms instead of
    // putting the layout off for as long as reports keep arriving.
    if (!relayout_timer_.isActive()) relayout_timer_.start();
}

// Brings the canvas up to date with any added reports before a caller relies on its report
// indices.
void MapWindow::FlushPendingReports() {
    if (relayout_timer_.isActive()) {
        relayout_timer_.stop();
        Relayout();
    }
}

MapWindow::~MapWindow() = default;

void MapWindow::SetRangeSource(std::optional<RangeSource> source) {
    // Any read in progress is dropped, and the lane is destroyed before the new source's lane is
    // made.
    StopRangeRead();
    range_reads_.reset();
    // A source with no reader counts as no source.
    if (source && source->reader == nullptr) source.reset();
    range_source_ = std::move(source);
    if (range_source_) range_reads_ = std::make_unique<ReadLane>(*range_source_->reader, this);
    range_controls_->setVisible(range_source_.has_value());
    // Losing the source while a range is shown goes back to the run reports and rebuilds their
    // tracks.
    if (!range_source_ && range_shown_) {
        range_reports_.clear();
        range_shown_.reset();
        outside_verdicts_.clear();
        tracks_stale_ = true;
        Relayout();
    }
}

bool MapWindow::RangeReading() const {
    return range_reading_;
}

void MapWindow::CancelRangeRead() {
    // Only asks the reading to stop: the reports read so far still arrive through OnRangeRead,
    // whose status then says the reading stopped.
    if (range_reading_) range_reads_->RequestStop();
}

void MapWindow::StopRangeRead() {
    // StopRangeRead clears the flag and hides the progress and Cancel controls whether or not a
    // read was running.
    if (range_reading_) range_reads_->Drop();  // what the reading still sends is not wanted
    range_reading_ = false;
    read_progress_->setVisible(false);
    cancel_read_->setVisible(false);
}

void MapWindow::ShowRange(const TimeRange& range) {
    // Both ends are needed; the picker is switched to an explicit From-To range and then applied
    // as if the user had chosen it.
    if (!range_source_ || !range.from_s || !range.to_s) return;
    range_->SetPreset(RangePreset::FromTo);
    range_->SetFromTo({*range.from_s, *range.to_s});
    ApplyRangeChoice();
}

void MapWindow::ApplyRangeChoice() {
    // The shown range and its verdicts are discarded first. With no preset, or no source, the map
    // goes back to the run reports.
    StopRangeRead();
    const std::optional<RangePreset> preset = range_->Preset();
    range_reports_.clear();
    range_shown_.reset();
    outside_verdicts_.clear();
    if (preset && range_source_) {
        const TimeRange range =
            RangeOfPreset(*preset, QDateTime::currentSecsSinceEpoch(), range_->FromTo());
        range_shown_ = range;
        if (range_source_->prepare) range_source_->prepare();
        read_progress_->setValue(0);
        read_progress_->setVisible(true);
        cancel_read_->setVisible(true);
        // The gap is passed in seconds, so the reader's thread builds tracks with the gap as it
        // stands now; OnRangeRead compares it again when the read ends.
        StartRangeRead(range, gap_->value() * 60LL);
    }
    // Lays out at once: an empty range map, or the run reports, until the first batch arrives.
    relayout_timer_.stop();
    tracks_stale_ = true;
    Relayout();
}

void MapWindow::StartRangeRead(const TimeRange& range, std::int64_t track_gap_s) {
    // Without a source-specific reader the archive is read with ReadArchivedReports, which takes
    // the register by reference.
    RangeReader read = range_source_->read;
    if (!read) {
        read = [&aircraft_register = register_](Archive& archive, const TimeRange& range,
                                                const ReportBatchTaker& take) {
            return ReadArchivedReports(archive, range, aircraft_register, kFirstBatch,
                                       kLargestBatch, take);
        };
    }
    range_reading_ = true;
    // The first batch goes to the map at once, for its first dots; the rest gathers on the
    // reader's thread, and the whole range goes over at the end with its tracks, so the
    // window lays out a long range once and never waits for the tracks.
    range_reads_->Start([this, read = std::move(read), range,
                         track_gap_s](const ReadContext& context) {
        std::vector<AircraftReport> reports;
        std::optional<ArchiveError> error;
        // An archive that cannot be opened gives its error and no reports.
        if (!context.archive()) {
            error = context.archive().Error();
        } else {
            error = read(**context.archive(), range,
                         [&](std::vector<AircraftReport> batch, double done) {
                             // Returning false tells the reader to stop.
                             if (context.StopAsked()) return false;
                             // Only the first non-empty batch is posted with its reports, as a
                             // copy because the batch is moved into reports just below; each later
                             // batch posts only its progress.
                             if (reports.empty() && !batch.empty()) {
                                 context.Post([this, first = batch, done]() mutable {
                                     OnRangeBatch(std::move(first), done);
                                 });
                             } else {
                                 context.Post([this, done] { OnRangeBatch({}, done); });
                             }
                             reports.insert(reports.end(), std::make_move_iterator(batch.begin()),
                                            std::make_move_iterator(batch.end()));
                             return !context.StopAsked();
                         });
        }
        // Read after the reading returns, so a stop asked during the last batch still counts as a
        // cancel.
        const bool cancelled = context.StopAsked();
        std::optional<QString> failure;
        if (error) {
            failure =
                tr("Beacon archive %1: %2")
                    .arg(FromFileSystemPath(error->path), QString::fromStdString(error->reason));
        }
        // Tracks are built on the reader's thread from whatever was read, after a failure or a
        // stop as well.
        std::vector<Track> tracks = BuildTracks(reports, track_gap_s);
        // Reports, tracks and outcome travel to the window's thread in one posted call.
        context.Post([this, failure, cancelled, reports = std::move(reports),
                      tracks = std::move(tracks), track_gap_s]() mutable {
            OnRangeRead(failure, cancelled, std::move(reports), std::move(tracks), track_gap_s);
        });
    });
}

void MapWindow::OnRangeBatch(std::vector<AircraftReport> first, double done) {
    // done runs from 0 to 1 and the bar from 0 to 1000: 0.42 shows as 420.
    read_progress_->setValue(static_cast<int>(std::lround(done * 1000)));
    if (first.empty()) return;
    // A first batch replaces the range's reports, so the old verdicts no longer match their
    // indices and are cleared.
    range_reports_ = std::move(first);
    tracks_stale_ = true;
    outside_verdicts_.clear();
    Relayout();
}

void MapWindow::OnRangeRead(const std::optional<QString>& failure, bool cancelled,
                            std::vector<AircraftReport> reports, std::vector<Track> tracks,
                            std::int64_t track_gap_s) {
    // Hides the progress bar and Cancel button; the full result replaces the first batch.
    StopRangeRead();
    range_reports_ = std::move(reports);
    outside_verdicts_.clear();
    all_tracks_ = std::move(tracks);
    // The gap may have changed while the tracks were built.
    tracks_stale_ = track_gap_s != gap_->value() * 60LL;
    Relayout();
    // Set after Relayout so that a failure or a stop replaces the ordinary status.
    if (failure) {
        SetStatus(*failure, true);
    } else if (cancelled) {
        SetStatus(tr("Reading stopped: %1 read").arg(Reports(range_reports_.size())));
    }
}

// The address, then the registration and type with blank ones left out, joined by two spaces.
QString MapWindow::AircraftLine(const AircraftReport& report) const {
    const AircraftTexts texts = TextsOf(report, register_);
    QStringList parts{QString::fromStdString(AddressText(report.address))};
    for (const std::string& text : {texts.registration, texts.type}) {
        const QString shown = ToQString(text).trimmed();
        if (!shown.isEmpty()) parts << shown;
    }
    return parts.join("  ");
}

void MapWindow::Relayout() {
    // A direct call also covers any layout the timer was about to do.
    relayout_timer_.stop();
    const std::vector<AircraftReport>& reports = CurrentReports();
    if (tracks_stale_) {
        all_tracks_ = BuildTracks(reports, gap_->value() * 60LL);
        tracks_stale_ = false;
    }
    // The filter text goes to LayOutMap in CP1252.
    MapLayout layout = LayOutMap(reports, all_tracks_, ToCp1252(filter_->text()), register_);
    outside_.clear();
    if (orbit_) {
        // Each report is judged once: a filter typed or a batch added judges only the new.
        outside_verdicts_.resize(reports.size(), kUnjudged);
        std::vector<std::size_t> unjudged;
        for (const std::size_t index : layout.shown) {
            if (outside_verdicts_[index] == kUnjudged) unjudged.push_back(index);
        }
        // Every newly judged report is marked inside first and then overridden by
        // OutsideFootprint's list, so each ends with a verdict.
        for (const std::size_t index : unjudged) outside_verdicts_[index] = kInside;
        for (const std::size_t index : OutsideFootprint(reports, unjudged, *orbit_).outside) {
            outside_verdicts_[index] = kOutside;
        }
        for (const std::size_t index : layout.shown) {
            if (outside_verdicts_[index] == kOutside) outside_.push_back(index);
        }
        // Sorted so the dot loop below can use binary search.
        std::sort(outside_.begin(), outside_.end());
    }
    const bool only_outside = orbit_ && only_outside_->isChecked();
    std::vector<MapDot> dots;
    dots.reserve(layout.dots.size());
    for (const MapDotPlace& place : layout.dots) {
        if (only_outside &&
            !std::binary_search(outside_.begin(), outside_.end(), std::size_t{place.report})) {
            continue;
        }
        dots.push_back({place.world, qRgb(place.colour.red, place.colour.green, place.colour.blue),
                        place.address, place.report});
    }
    if (only_outside) {
        // The outside reports alone, without the tracks that would join them to the rest.
        layout.shown = outside_;
        layout.tracks.clear();
        layout.track_dots.clear();
    }
    shown_ = std::move(layout.shown);
    shown_tracks_ = std::move(layout.tracks);
    // Once the canvas holds the new dots, the side table and the satellite track are refreshed
    // from the new shown_.
    canvas_->SetDots(std::move(dots), std::move(layout.track_dots));
    std::vector<std::uint32_t> outside_dots;
    outside_dots.reserve(outside_.size());
    // The canvas matches these against MapDot::report, which holds the same indices into
    // CurrentReports.
    for (const std::size_t index : outside_) {
        outside_dots.push_back(static_cast<std::uint32_t>(index));
    }
    canvas_->SetOutsideReports(outside_dots);
    ShowSelectedReports();
    UpdateSatelliteTrack();

    // For instance "12 reports shown, 3 tracks; 2 of 14 reports have no position; 1 report outside
    // the footprint", worded as CountText gives it.
    QString status = tr("%1 shown, %2").arg(Reports(shown_.size()), Tracks(shown_tracks_.size()));
    if (layout.without_position > 0) {
        status +=
            QStringLiteral("; ") + WithoutPositionText(layout.without_position, reports.size());
    }
    if (orbit_) status += tr("; %1 outside the footprint").arg(Reports(outside_.size()));
    // The prefix shows only while a range read is still going.
    if (range_reading_) status = tr("Reading the range ... ") + status;
    SetStatus(status);
}

void MapWindow::SetOrbit(std::optional<Elements> elements) {
    // A new orbit resets the track, the footprint and all verdicts judged against the old one.
    orbit_.reset();
    if (elements) orbit_.emplace(*elements);
    satellite_ = {};
    outside_verdicts_.clear();
    // Equal ends mark "no track", so the next UpdateSatelliteTrack counts as the first and centres
    // the footprint's time.
    track_from_s_ = track_to_s_ = 0;
    satellite_controls_->setVisible(orbit_.has_value());
    canvas_->SetSatelliteTrack({});
    canvas_->SetFootprint({});
    Relayout();
}

namespace {

// The plane's points of places, the latitude held within the plane (a footprint round a
// pole closes over it).
std::vector<WorldPoint> WorldPoints(std::span<const GeoPoint> places) {
    // Latitudes are clamped just inside the Mercator limit so that WorldPosition can place them;
    // any point it still returns nothing for is dropped.
    std::vector<WorldPoint> points;
    points.reserve(places.size());
    for (const GeoPoint& place : places) {
        const double latitude =
            std::clamp(place.latitude_deg, -kMercatorLimitDeg + 1e-9, kMercatorLimitDeg - 1e-9);
        if (const auto point = WorldPosition(place.longitude_deg, latitude)) {
            points.push_back(*point);
        }
    }
    return points;
}

// A track shorter than about a revolution says little: it is widened to this.
constexpr double kShortestTrackS = 100 * 60;
// The track's steps: never finer than this, and never more than kMostTrackPoints.
constexpr double kTrackStepS = 30;
constexpr double kMostTrackPoints = 20000;

}  // namespace

// The span is the shown range's ends when a range is shown, else the earliest to the latest
// position time among the shown reports.
void MapWindow::UpdateSatelliteTrack() {
    if (!orbit_) return;
    const std::vector<AircraftReport>& reports = CurrentReports();
    std::optional<double> from;
    std::optional<double> to;
    if (range_shown_ && range_shown_->from_s && range_shown_->to_s) {
        from = static_cast<double>(*range_shown_->from_s);
        to = static_cast<double>(*range_shown_->to_s);
    } else {
        for (const std::size_t index : shown_) {
            const auto& time = reports[index].position_time_s;
            if (!time) continue;
            const double t = static_cast<double>(*time);
            from = from ? std::min(*from, t) : t;
            to = to ? std::max(*to, t) : t;
        }
    }
    if (!from) {
        // No report with a time: no time to show the satellite at.
        satellite_.track.clear();
        track_from_s_ = track_to_s_ = 0;
        canvas_->SetSatelliteTrack({});
        UpdateFootprint();
        return;
    }
    // Reports at 1000 s and 1600 s span 600 s, less than 6000: the middle is 1300, so the span
    // becomes -1700 to 4300.
    if (*to - *from < kShortestTrackS) {
        const double middle = (*from + *to) / 2;
        from = middle - kShortestTrackS / 2;
        to = middle + kShortestTrackS / 2;
    }
    // An unchanged span keeps the track, the slider and the footprint as they are.
    if (*from == track_from_s_ && *to == track_to_s_) return;
    const bool first = track_from_s_ == track_to_s_;
    track_from_s_ = *from;
    track_to_s_ = *to;
    // 30 days (2592000 s) over 20000 points gives 129.6 s steps; one day would give 4.32 s, so the
    // 30 s floor applies.
    const double step = std::max(kTrackStepS, (*to - *from) / kMostTrackPoints);
    const GroundTrack track = FindGroundTrack(*orbit_, *from, *to, step);
    // Split at the date line into pieces, so no drawn line runs across the whole map.
    satellite_.track = SplitAtDateLine(track.points);
    std::vector<std::vector<WorldPoint>> pieces;
    pieces.reserve(satellite_.track.size());
    for (const auto& piece : satellite_.track) pieces.push_back(WorldPoints(piece));
    canvas_->SetSatelliteTrack(std::move(pieces));

    const double span = *to - *from;
    // Blocked so setting the range and value cannot fire valueChanged and overwrite
    // footprint_time_s_ before it is chosen below.
    const QSignalBlocker block(footprint_slider_);
    // The slider holds an int, so the span is capped at 2e9 seconds.
    footprint_slider_->setRange(0, static_cast<int>(std::min(span, 2e9)));
    footprint_slider_->setSingleStep(60);
    footprint_slider_->setPageStep(600);
    // A new span keeps the footprint's time where it can, else starts it in the middle.
    if (first || footprint_time_s_ < *from || footprint_time_s_ > *to) {
        footprint_time_s_ = *from + span / 2;
    }
    footprint_slider_->setValue(static_cast<int>(std::lround(footprint_time_s_ - *from)));
    UpdateFootprint();
}

void MapWindow::SetFootprintTime(double unix_seconds) {
    // The time is kept exactly even outside the span; only the slider's position is clamped into
    // its range.
    footprint_time_s_ = unix_seconds;
    {
        const QSignalBlocker block(footprint_slider_);
        footprint_slider_->setValue(static_cast<int>(std::lround(
            std::clamp(unix_seconds - track_from_s_, 0.0, track_to_s_ - track_from_s_))));
    }
    UpdateFootprint();
}

void MapWindow::UpdateFootprint() {
    satellite_.footprint.clear();
    satellite_.footprint_time_s = footprint_time_s_;
    // A footprint needs an orbit and a track span longer than zero. A propagation error leaves it
    // empty, and the label then reads "none".
    if (orbit_ && track_to_s_ > track_from_s_) {
        const Sgp4Result state = PropagateAt(*orbit_, footprint_time_s_);
        if (!state.error) {
            const Footprint footprint =
                FootprintOf(TemeToEarthFixed(state.state.position_km, footprint_time_s_));
            satellite_.footprint = FootprintRing(footprint, 120);
        }
    }
    canvas_->SetFootprint(WorldPoints(satellite_.footprint));
    footprint_label_->setText(satellite_.footprint.empty()
                                  ? tr("none")
                                  : QDateTime::fromSecsSinceEpoch(
                                        static_cast<qint64>(std::floor(footprint_time_s_)), Qt::UTC)
                                        .toString("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

QString MapWindow::StatusText() const {
    return status_->text();
}

void MapWindow::SelectAddress(std::optional<std::int32_t> address) {
    // The canvas widens this aircraft's track, and the side table lists its reports.
    selected_address_ = address;
    canvas_->SetSelectedAddress(address);
    ShowSelectedReports();
}

void MapWindow::ShowSelectedReports() {
    const std::vector<AircraftReport>& reports = CurrentReports();
    listed_.clear();
    if (selected_address_) {
        // Every report of the address in CurrentReports is listed, including those the filter
        // hides.
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].address == *selected_address_) listed_.push_back(i);
        }
        // Time order; reports without a readable time after the others, as given.
        std::stable_sort(listed_.begin(), listed_.end(), [&](std::size_t a, std::size_t b) {
            const auto& first = reports[a].position_time_s;
            const auto& second = reports[b].position_time_s;
            // A report with a time comes before one without. Two with times go in ascending order,
            // and two without compare equal, so the stable sort keeps their order.
            if (first.has_value() != second.has_value()) return first.has_value();
            return first && *first < *second;
        });
    }
    aircraft_reports_->setRowCount(static_cast<int>(listed_.size()));
    for (int row = 0; row < static_cast<int>(listed_.size()); ++row) {
        const AircraftReport& report = reports[listed_[static_cast<std::size_t>(row)]];
        const std::optional<GeoPoint> place = ReportedPosition(report);
        const QString cells[] = {
            ToQString(report.position_time_text),
            std::isfinite(report.altitude_ft)
                ? QString::fromStdString(NumberText(report.altitude_ft))
                : QString("?"),
            place ? QString::number(place->latitude_deg, 'f', 4) : tr("none"),
            place ? QString::number(place->longitude_deg, 'f', 4) : tr("none"),
        };
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Numeric columns are right-aligned; the time stays left.
            if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            aircraft_reports_->setItem(row, column, item);
        }
    }
    if (!selected_address_) {
        aircraft_title_->setText(tr("Click an aircraft's dot to list its reports here."));
        return;
    }
    // With no listed reports only the address can be shown; otherwise the first listed report
    // gives the registration and type.
    const QString title = listed_.empty() ? QString::fromStdString(AddressText(*selected_address_))
                                          : AircraftLine(reports[listed_.front()]);
    aircraft_title_->setText(
        title + "\n" +
        (listed_.size() == 1 ? tr("1 report") : tr("%1 reports").arg(listed_.size())));
}

QString MapWindow::ReportText(const AircraftReport& report) const {
    // One line each for the time, the aircraft, the altitude and the position.
    const QString time =
        report.position_time_text.empty() ? tr("no time") : ToQString(report.position_time_text);
    return QStringList{time, AircraftLine(report), AltitudeText(report.altitude_ft),
                       PositionText(report)}
        .join('\n');
}

void MapWindow::ShowHover(qint64 report, QPoint global_position) {
    // -1 means the pointer left every dot.
    if (report < 0) {
        QToolTip::hideText();
        return;
    }
    // Texts from files are escaped, so nothing in them is taken for markup.
    QToolTip::showText(global_position,
                       PlainToolTip(ReportText(CurrentReports()[static_cast<std::size_t>(report)])),
                       canvas_);
}

bool MapWindow::HighlightReport(const AircraftReport& report) {
    // Flushed first so the canvas's dots include reports added but not yet laid out.
    FlushPendingReports();
    const std::vector<AircraftReport>& reports = CurrentReports();
    // Found by equality, so of several equal reports the first is highlighted.
    const auto found = std::find(reports.begin(), reports.end(), report);
    if (found == reports.end()) {
        canvas_->SetHighlightedReport(std::nullopt);
        return false;
    }
    return canvas_->SetHighlightedReport(static_cast<std::uint32_t>(found - reports.begin()));
}

bool MapWindow::HighlightReportAt(std::size_t run_index) {
    if (run_index >= run_reports_.size()) {
        canvas_->SetHighlightedReport(std::nullopt);
        return false;
    }
    // A run index matches a dot only while the run reports are shown; while a range is shown, the
    // same report is looked up by value in it.
    if (range_shown_) return HighlightReport(run_reports_[run_index]);
    FlushPendingReports();
    return canvas_->SetHighlightedReport(static_cast<std::uint32_t>(run_index));
}

namespace {

// The shown reports alone, and the shown tracks renumbered to them, for the export texts.
struct ShownSet {
    std::vector<AircraftReport> reports;
    std::vector<Track> tracks;
};

// renumbered maps each original index to its position in the copied list. Each track must name
// only shown reports, since at() throws on any other.
ShownSet CollectShown(const std::vector<AircraftReport>& reports,
                      std::span<const std::size_t> shown, std::span<const Track> tracks) {
    ShownSet set;
    set.reports.reserve(shown.size());
    std::unordered_map<std::size_t, std::size_t> renumbered;
    for (const std::size_t index : shown) {
        renumbered[index] = set.reports.size();
        set.reports.push_back(reports[index]);
    }
    for (const Track& track : tracks) {
        Track copy{track.address, {}};
        for (const std::size_t index : track.reports) copy.reports.push_back(renumbered.at(index));
        set.tracks.push_back(std::move(copy));
    }
    return set;
}

}  // namespace

bool MapWindow::WriteExport(const QString& path, bool kml) {
    const ShownSet set = CollectShown(CurrentReports(), shown_, shown_tracks_);
    // Satellite shapes are written only when an orbit is set.
    const SatelliteShapes* satellite = orbit_ ? &satellite_ : nullptr;
    const std::string text = kml ? ReportsKml(set.reports, set.tracks, satellite)
                                 : ReportsGeoJson(set.reports, set.tracks, satellite);
    // A failed write is shown in the status as a failure and returns false.
    if (const auto error = WriteWholeFile(ToFileSystemPath(path), text)) {
        SetStatus(tr("%1 could not be written: %2")
                      .arg(QDir::toNativeSeparators(path), QString::fromStdString(error->reason)),
                  true);
        return false;
    }
    SetStatus(tr("%1 and %2 written to %3")
                  .arg(Reports(set.reports.size()), Tracks(set.tracks.size()),
                       QDir::toNativeSeparators(path)));
    return true;
}

bool MapWindow::ExportGeoJson(const QString& path) {
    return WriteExport(path, false);
}

bool MapWindow::ExportKml(const QString& path) {
    return WriteExport(path, true);
}

void MapWindow::ExportWithDialog(bool kml) {
    // Each format has its own default file name in the home directory.
    const QString path =
        kml ? QFileDialog::getSaveFileName(this, tr("Save the shown reports as KML"),
                                           QDir::home().filePath("kestrin-aircraft.kml"),
                                           tr("KML (*.kml)"))
            : QFileDialog::getSaveFileName(this, tr("Save the shown reports as GeoJSON"),
                                           QDir::home().filePath("kestrin-aircraft.geojson"),
                                           tr("GeoJSON (*.geojson *.json)"));
    if (path.isEmpty()) return;  // cancelled
    if (kml) {
        ExportKml(path);
    } else {
        ExportGeoJson(path);
    }
}

void MapWindow::SetStatus(const QString& text, bool failure) {
    status_->setText(text);
    // An empty style sheet returns a later status to the normal colour after a red failure.
    status_->setStyleSheet(failure ? "color: rgb(176, 0, 0);" : QString());
}

}  // namespace kestrin
