/*
 * Shows aircraft reports on a map, either the reports of the current run or those a
 * caller-supplied callback returns for a chosen time range, filtered by address or registration.
 * Each layout turns them into coloured dots and gap-joined tracks for MapCanvas, and lists one
 * selected aircraft's reports in a side table. CurrentReports picks between run_reports_ and
 * range_reports_, and every report index exchanged with the canvas or kept in shown_ and listed_
 * points into that vector, so Relayout must follow any change to it. Appends are coalesced by a
 * single-shot timer that FlushPendingReports can force, tracks are rebuilt only when tracks_stale_
 * is set, and exports write what the last layout showed. AltitudeLegend paints the altitude colour
 * scale beneath the map.
 */
#include "ui/map_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "model/file_io.h"
#include "model/numbers.h"
#include "ui/map_canvas.h"
#include "ui/qt_text.h"
#include "ui/window_style.h"

namespace kestrin {

namespace {

// New rows of a load are laid out together at most this often.
constexpr int kRelayoutDelayMs = 200;

// Choices of the range box, stored as int in each item's data; Run shows run_reports_, FromTo
// reads the two date edits, Day, Week and Month count back from now, and All sends no bounds.
enum class RangePreset { Run, Day, Week, Month, All, FromTo };

// Gives absolute degrees with five decimals, a degree sign and a hemisphere letter, e.g. latitude
// -33.5 gives 33.50000° S; a report without a position gets a fixed text instead.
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

// The filter's text names the address when the address's digits begin with it ("0x" and
// leading zeros aside).
bool AddressMatches(std::int32_t address, const QString& wanted) {
    QString digits = wanted;
    // Only the upper-case prefix is checked, so this relies on Relayout uppercasing the filter;
    // leading zeros are then dropped but one character is always kept, so "000" still compares as
    // "0".
    if (digits.startsWith("0X")) digits = digits.mid(2);
    while (digits.size() > 1 && digits.startsWith('0')) digits = digits.mid(1);
    // A prefix test, so a short filter passes every address whose text begins with it.
    return QString::fromStdString(AddressText(address)).startsWith(digits);
}

// NaN or infinite altitudes stand for an unknown value and get a text instead of a number.
QString AltitudeText(double altitude_ft) {
    if (!std::isfinite(altitude_ft)) return MapWindow::tr("altitude unknown");
    return QString::fromStdString(NumberText(altitude_ft)) + " ft";
}

}  // namespace

// The minimum size is fixed to sizeHint() here, so the legend is never squeezed below what it asks
// for.
AltitudeLegend::AltitudeLegend(QWidget* parent) : QWidget(parent) {
    setObjectName("MapLegend");
    setMinimumSize(sizeHint());
}

void AltitudeLegend::paintEvent(QPaintEvent* /*event*/) {
    const std::span<const AltitudeStop> stops = AltitudeColourStops();
    // The stops are taken to run from lowest to highest, so the first and last bound the scale and
    // each stop's place on the bar is its share of that span.
    const double lowest = stops.front().altitude_ft;
    const double highest = stops.back().altitude_ft;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const QString unit = tr("Altitude, ft");
    // 8 pixels separate the unit text from the bar.
    const int unit_width = metrics.horizontalAdvance(unit) + 8;
    painter.drawText(QRect(0, 0, unit_width, 14), Qt::AlignLeft | Qt::AlignVCenter, unit);

    // The bar stops 52 pixels short of the right edge, leaving room for the unknown-altitude
    // swatch and its question mark.
    const QRectF bar(unit_width, 2, width() - unit_width - 52, 10);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    for (const AltitudeStop& stop : stops) {
        // Gradient positions are fractions from 0 to 1: on a 0 to 40000 ft scale a stop at 10000
        // ft sits at 0.25.
        gradient.setColorAt((stop.altitude_ft - lowest) / (highest - lowest),
                            QColor(stop.colour.red, stop.colour.green, stop.colour.blue));
    }
    painter.fillRect(bar, gradient);
    painter.setPen(palette().color(QPalette::WindowText));
    // Starting 100 pixels left of the bar means the first label is always drawn.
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
        // The next label must start at least 4 pixels past this label's right end, or it is
        // skipped.
        free_from = x + label_width / 2 + 4;
    }
    // Reports whose altitude is not a number.
    const QRectF unknown(bar.right() + 10, bar.top(), 10, 10);
    painter.fillRect(unknown, QColor(kUnknownAltitudeColour.red, kUnknownAltitudeColour.green,
                                     kUnknownAltitudeColour.blue));
    painter.drawText(QPointF(unknown.right() + 4, unknown.bottom()), "?");
}

// BuildControls must run before the first Relayout, which reads the gap box, the filter and the
// canvas it creates.
MapWindow::MapWindow(const AircraftRegister& aircraft_register, QWidget* parent)
    : QWidget(parent, Qt::Window), register_(aircraft_register) {
    setObjectName("MapWindow");
    setWindowTitle(tr("KESTRIN - Aircraft map"));
    // AddReports starts this single-shot timer only when it is idle, so a burst of appends gets
    // one layout 200 ms after its first batch rather than one per call.
    relayout_timer_.setSingleShot(true);
    relayout_timer_.setInterval(kRelayoutDelayMs);
    connect(&relayout_timer_, &QTimer::timeout, this, [this] { Relayout(); });
    BuildControls();
    resize(1180, 760);
    Relayout();
}

void MapWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* bar = new QHBoxLayout();
    layout->addLayout(bar);

    // The range controls stay hidden until SetRangeSource supplies a source.
    range_controls_ = new QWidget(this);
    auto* range_layout = new QHBoxLayout(range_controls_);
    range_layout->setContentsMargins(0, 0, 0, 0);
    range_ = new QComboBox(range_controls_);
    range_->setObjectName("MapRange");
    range_->addItem(tr("This run"), static_cast<int>(RangePreset::Run));
    range_->addItem(tr("Last 24 hours"), static_cast<int>(RangePreset::Day));
    range_->addItem(tr("Last 7 days"), static_cast<int>(RangePreset::Week));
    range_->addItem(tr("Last 30 days"), static_cast<int>(RangePreset::Month));
    range_->addItem(tr("All"), static_cast<int>(RangePreset::All));
    range_->addItem(tr("From ... to"), static_cast<int>(RangePreset::FromTo));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The edits default to the last 24 hours in UTC and are shown only for the From ... to choice.
    from_ = new QDateTimeEdit(now.addDays(-1), range_controls_);
    to_ = new QDateTimeEdit(now, range_controls_);
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat("yyyy-MM-dd HH:mm 'UTC'");
        edit->setCalendarPopup(true);
        edit->setVisible(false);
    }
    from_->setObjectName("MapFrom");
    to_->setObjectName("MapTo");
    show_range_ = new QPushButton(tr("Show"), range_controls_);
    show_range_->setObjectName("MapShowRange");
    show_range_->setVisible(false);
    range_layout->addWidget(new QLabel(tr("Reports:"), range_controls_));
    range_layout->addWidget(range_);
    range_layout->addWidget(from_);
    range_layout->addWidget(to_);
    range_layout->addWidget(show_range_);
    range_controls_->setVisible(false);
    bar->addWidget(range_controls_);
    // Choosing any preset but From ... to applies it at once; From ... to only reveals the edits
    // and waits for Show.
    connect(range_, &QComboBox::currentIndexChanged, this, [this] {
        const bool from_to = range_->currentData().toInt() == static_cast<int>(RangePreset::FromTo);
        from_->setVisible(from_to);
        to_->setVisible(from_to);
        show_range_->setVisible(from_to);
        if (!from_to) ApplyRangeChoice();
    });
    connect(show_range_, &QPushButton::clicked, this, [this] { ApplyRangeChoice(); });

    bar->addSpacing(12);
    bar->addWidget(new QLabel(tr("Track gap:"), this));
    gap_ = new QSpinBox(this);
    gap_->setObjectName("MapGap");
    // From 1 minute to 24 hours; the value is in minutes and Relayout turns it into seconds.
    gap_->setRange(1, 24 * 60);
    gap_->setValue(static_cast<int>(kDefaultTrackGapS / 60));
    gap_->setSuffix(tr(" min"));
    gap_->setToolTip(tr("Reports of one aircraft less than this far apart are joined"));
    bar->addWidget(gap_);
    // A new gap changes which reports are joined, so the tracks themselves must be rebuilt, not
    // just re-filtered.
    connect(gap_, &QSpinBox::valueChanged, this, [this] {
        tracks_stale_ = true;
        Relayout();
    });

    bar->addSpacing(12);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("MapFilter");
    filter_->setPlaceholderText(tr("Filter: address or registration"));
    filter_->setClearButtonEnabled(true);
    filter_->setMinimumWidth(200);
    bar->addWidget(filter_);
    // The filter only hides dots and tracks, so it relays out at once without marking tracks
    // stale.
    connect(filter_, &QLineEdit::textChanged, this, [this] { Relayout(); });
    bar->addStretch(1);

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

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    canvas_ = new MapCanvas(splitter);
    splitter->addWidget(canvas_);
    connect(canvas_, &MapCanvas::ReportHovered, this, &MapWindow::ShowHover);
    // The canvas sends an index into CurrentReports(), or a negative value for a click on empty
    // map, which clears the selection.
    connect(canvas_, &MapCanvas::ReportClicked, this, [this](qint64 report) {
        if (report < 0) {
            SelectAddress(std::nullopt);
        } else {
            SelectAddress(CurrentReports()[static_cast<std::size_t>(report)].address);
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
    // Four columns, filled row by row in ShowSelectedReports.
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
    // The row is mapped through listed_ to a report index; rows outside listed_, such as -1 when
    // the table empties, are ignored.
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
    bottom->addWidget(status_, 1);
    auto* hint = new QLabel(tr("Wheel: zoom   Drag: pan   Double click: whole world"), this);
    hint->setEnabled(false);
    bottom->addWidget(hint);
}

// Every report index held by the window or sent by the canvas refers into this vector, which
// switches with source_.
const std::vector<AircraftReport>& MapWindow::CurrentReports() const {
    return source_ == Source::Run ? run_reports_ : range_reports_;
}

// While a range is shown the new run reports are only stored and appear on switching back to This
// run; otherwise any timed layout is cancelled and one is done now with fresh tracks.
void MapWindow::SetReports(std::vector<AircraftReport> reports) {
    run_reports_ = std::move(reports);
    if (source_ != Source::Run) return;
    relayout_timer_.stop();
    tracks_stale_ = true;
    Relayout();
}

// The new reports reach the canvas only when the timer fires, which is why the highlight calls
// flush first.
void MapWindow::AddReports(std::span<const AircraftReport> reports) {
    run_reports_.insert(run_reports_.end(), reports.begin(), reports.end());
    if (source_ != Source::Run) return;
    tracks_stale_ = true;
    if (!relayout_timer_.isActive()) relayout_timer_.start();
}

// Does nothing when no layout is pending.
void MapWindow::FlushPendingReports() {
    if (relayout_timer_.isActive()) {
        relayout_timer_.stop();
        Relayout();
    }
}

// An empty source hides the range controls; if a range was on screen, the window falls back to the
// run reports.
void MapWindow::SetRangeSource(RangeSource source) {
    range_source_ = std::move(source);
    range_controls_->setVisible(static_cast<bool>(range_source_));
    if (!range_source_ && source_ == Source::Range) {
        source_ = Source::Run;
        range_reports_.clear();
        tracks_stale_ = true;
        Relayout();
    }
}

// Without a source every preset acts as This run.
void MapWindow::ApplyRangeChoice() {
    const auto preset = static_cast<RangePreset>(range_->currentData().toInt());
    if (preset == RangePreset::Run || !range_source_) {
        source_ = Source::Run;
        range_reports_.clear();
    } else {
        // Bounds are Unix seconds and an empty optional means unbounded, so All sends neither and
        // Day, Week and Month only a lower bound, e.g. Week gives now minus 604800.
        const std::int64_t now_s = QDateTime::currentSecsSinceEpoch();
        std::optional<std::int64_t> from_s;
        std::optional<std::int64_t> to_s;
        constexpr std::int64_t kDayS = 86400;
        switch (preset) {
            case RangePreset::Day:
                from_s = now_s - kDayS;
                break;
            case RangePreset::Week:
                from_s = now_s - 7 * kDayS;
                break;
            case RangePreset::Month:
                from_s = now_s - 30 * kDayS;
                break;
            case RangePreset::FromTo:
                from_s = from_->dateTime().toSecsSinceEpoch();
                to_s = to_->dateTime().toSecsSinceEpoch();
                break;
            case RangePreset::All:
            case RangePreset::Run:
                break;
        }
        // The source is called synchronously and its result replaces the previous range.
        range_reports_ = range_source_(from_s, to_s);
        source_ = Source::Range;
    }
    // A pending timed layout is cancelled because this one covers it.
    relayout_timer_.stop();
    tracks_stale_ = true;
    Relayout();
}

// The report's own texts win when either is set, even if the other is empty; only when both are
// empty is the register looked up by address, and an unknown address gives two empty texts.
MapWindow::AircraftTexts MapWindow::TextsOf(const AircraftReport& report) const {
    if (!report.registration.empty() || !report.type.empty()) {
        return {report.registration, report.type};
    }
    const RegisterEntry* entry = register_.LookupAircraft(report.address);
    if (entry == nullptr) return {};
    return {entry->Column3, entry->Column4};
}

// Joins the address text with the trimmed registration and type, two spaces apart, skipping empty
// ones, so an aircraft known by address alone shows just its address.
QString MapWindow::AircraftLine(const AircraftReport& report) const {
    const AircraftTexts texts = TextsOf(report);
    QStringList parts{QString::fromStdString(AddressText(report.address))};
    for (const std::string& text : {texts.registration, texts.type}) {
        const QString shown = ToQString(text).trimmed();
        if (!shown.isEmpty()) parts << shown;
    }
    return parts.join("  ");
}

void MapWindow::Relayout() {
    // Stopping the timer lets a direct call stand in for a pending timed one.
    relayout_timer_.stop();
    const std::vector<AircraftReport>& reports = CurrentReports();
    if (tracks_stale_) {
        // The gap is in minutes and 60LL keeps the product 64-bit, e.g. 30 min gives 1800 s.
        all_tracks_ = BuildTracks(reports, gap_->value() * 60LL);
        tracks_stale_ = false;
    }

    // The filter passes an address when its digits match or any of its reports'
    // registrations does. An aircraft's reports nearly always carry the same registration,
    // so each address's last one is remembered and not compared again.
    const QString wanted = filter_->text().trimmed().toUpper();
    // Per-address state: whether the address already passes, and the registration last compared
    // for it.
    struct Verdict {
        bool pass = false;
        std::string last_registration;
    };
    std::unordered_map<std::int32_t, Verdict> verdicts;
    if (!wanted.isEmpty()) {
        for (const AircraftReport& report : reports) {
            // try_emplace tells whether this is the address's first report, so its address is
            // tested once; once an address passes it stays passed and later reports are skipped.
            auto [found, first] = verdicts.try_emplace(report.address);
            Verdict& verdict = found->second;
            if (first) verdict.pass = AddressMatches(report.address, wanted);
            if (verdict.pass) continue;
            std::string registration = TextsOf(report).registration;
            if (!first && registration == verdict.last_registration) continue;
            // Matches anywhere in the registration, and case does not matter since both sides are
            // uppercased.
            verdict.pass = ToQString(registration).toUpper().contains(wanted);
            verdict.last_registration = std::move(registration);
        }
    }
    const auto shown_address = [&](std::int32_t address) {
        // An empty filter passes every address without consulting verdicts.
        return wanted.isEmpty() || verdicts[address].pass;
    };

    // shown_ lists, in report order, the indices of reports that got a dot; exports read it.
    shown_.clear();
    std::vector<MapDot> dots;
    dots.reserve(reports.size());
    std::size_t without_position = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const AircraftReport& report = reports[i];
        const std::optional<GeoPoint> place = ReportedPosition(report);
        // Counted over all reports, filtered or not, for the status line.
        if (!place) ++without_position;
        if (!place || !shown_address(report.address)) continue;
        shown_.push_back(i);
        // The poles themselves have no place on the plane; they are kept at its edge.
        const double latitude = std::clamp(place->latitude_deg, -89.999, 89.999);
        const WorldPoint world = *WorldPosition(place->longitude_deg, latitude);
        const Rgb colour = AltitudeColour(report.altitude_ft);
        dots.push_back({world, qRgb(colour.red, colour.green, colour.blue), report.address,
                        static_cast<std::uint32_t>(i)});
    }
    // Maps each report index to its dot index, -1 where the report has no dot, so tracks, which
    // list report indices, can be handed to the canvas as dot indices.
    std::vector<std::int64_t> dot_of_report(reports.size(), -1);
    for (std::size_t d = 0; d < dots.size(); ++d) {
        dot_of_report[dots[d].report] = static_cast<std::int64_t>(d);
    }
    shown_tracks_.clear();
    std::vector<std::vector<std::uint32_t>> track_dots;
    // Tracks pass or fail by the same address verdicts as dots; shown_tracks_ keeps their report
    // indices for export.
    for (const Track& track : all_tracks_) {
        if (!shown_address(track.address)) continue;
        shown_tracks_.push_back(track);
        std::vector<std::uint32_t> indices;
        indices.reserve(track.reports.size());
        for (const std::size_t report : track.reports) {
            indices.push_back(static_cast<std::uint32_t>(dot_of_report[report]));
        }
        track_dots.push_back(std::move(indices));
    }
    canvas_->SetDots(std::move(dots), std::move(track_dots));
    // The side list is refilled because the report vector may have changed under the selection.
    ShowSelectedReports();

    // The last two counts cover every current report, so they do not change with the filter.
    SetStatus(tr("%1 reports shown, %2 tracks; %3 of %4 reports have no position")
                  .arg(shown_.size())
                  .arg(shown_tracks_.size())
                  .arg(without_position)
                  .arg(reports.size()));
}

// An empty address clears the selection both on the canvas and in the list.
void MapWindow::SelectAddress(std::optional<std::int32_t> address) {
    selected_address_ = address;
    canvas_->SetSelectedAddress(address);
    ShowSelectedReports();
}

void MapWindow::ShowSelectedReports() {
    const std::vector<AircraftReport>& reports = CurrentReports();
    listed_.clear();
    if (selected_address_) {
        // The list takes every report of the address, with or without a position and regardless of
        // the filter.
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].address == *selected_address_) listed_.push_back(i);
        }
        // Time order; reports without a readable time after the others, as given.
        std::stable_sort(listed_.begin(), listed_.end(), [&](std::size_t a, std::size_t b) {
            const auto& first = reports[a].position_time_s;
            const auto& second = reports[b].position_time_s;
            // Reports with a time sort before those without; two without compare equal, so
            // stable_sort keeps them in their given order.
            if (first.has_value() != second.has_value()) return first.has_value();
            return first && *first < *second;
        });
    }
    // setRowCount drops rows past the new count, and each remaining cell gets a new item below.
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
            // Number columns are right-aligned; the time column stays left.
            if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            aircraft_reports_->setItem(row, column, item);
        }
    }
    if (!selected_address_) {
        aircraft_title_->setText(tr("Click an aircraft's dot to list its reports here."));
        return;
    }
    // Registration and type come from the earliest listed report; with no reports listed only the
    // address text is shown.
    const QString title = listed_.empty() ? QString::fromStdString(AddressText(*selected_address_))
                                          : AircraftLine(reports[listed_.front()]);
    aircraft_title_->setText(
        title + "\n" +
        (listed_.size() == 1 ? tr("1 report") : tr("%1 reports").arg(listed_.size())));
}

// Builds the four-line hover text: time or a fallback, aircraft line, altitude and position.
QString MapWindow::ReportText(const AircraftReport& report) const {
    const QString time =
        report.position_time_text.empty() ? tr("no time") : ToQString(report.position_time_text);
    return QStringList{time, AircraftLine(report), AltitudeText(report.altitude_ft),
                       PositionText(report)}
        .join('\n');
}

void MapWindow::ShowHover(qint64 report, QPoint global_position) {
    if (report < 0) {
        QToolTip::hideText();
        return;
    }
    // Texts from files are escaped, so nothing in them is taken for markup.
    QToolTip::showText(global_position,
                       PlainToolTip(ReportText(CurrentReports()[static_cast<std::size_t>(report)])),
                       canvas_);
}

// Flushing first makes the search and the canvas use the same vector; reports are compared by
// value and duplicates resolve to the first, and the result is the canvas's own answer.
bool MapWindow::HighlightReport(const AircraftReport& report) {
    FlushPendingReports();
    const std::vector<AircraftReport>& reports = CurrentReports();
    const auto found = std::find(reports.begin(), reports.end(), report);
    if (found == reports.end()) {
        canvas_->SetHighlightedReport(std::nullopt);
        return false;
    }
    return canvas_->SetHighlightedReport(static_cast<std::uint32_t>(found - reports.begin()));
}

// run_index always counts in run_reports_; while a range is shown that run report is looked up by
// value among the range reports, otherwise pending appends are laid out first so the canvas holds
// the new reports.
bool MapWindow::HighlightReportAt(std::size_t run_index) {
    if (run_index >= run_reports_.size()) {
        canvas_->SetHighlightedReport(std::nullopt);
        return false;
    }
    if (source_ != Source::Run) return HighlightReport(run_reports_[run_index]);
    FlushPendingReports();
    return canvas_->SetHighlightedReport(static_cast<std::uint32_t>(run_index));
}

namespace {

// The shown reports alone, and the shown tracks renumbered to them, for the export texts.
struct ShownSet {
    std::vector<AircraftReport> reports;
    std::vector<Track> tracks;
};

// Copies the shown reports in order and renumbers tracks to match, e.g. shown {3, 7, 9} become 0,
// 1, 2, so a track over reports 7 and 9 becomes 1 and 2; at() requires each tracked report to be
// shown and throws std::out_of_range otherwise.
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

// Writes what the last layout showed, as KML or GeoJSON, and reports the outcome in the status
// line.
bool MapWindow::WriteExport(const QString& path, bool kml) {
    const ShownSet set = CollectShown(CurrentReports(), shown_, shown_tracks_);
    const std::string text =
        kml ? ReportsKml(set.reports, set.tracks) : ReportsGeoJson(set.reports, set.tracks);
    // A returned error means the write failed and carries the reason shown in red; no error means
    // success.
    if (const auto error = WriteWholeFile(ToFileSystemPath(path), text)) {
        SetStatus(tr("%1 could not be written: %2")
                      .arg(QDir::toNativeSeparators(path), QString::fromStdString(error->reason)),
                  true);
        return false;
    }
    SetStatus(tr("%1 reports and %2 tracks written to %3")
                  .arg(set.reports.size())
                  .arg(set.tracks.size())
                  .arg(QDir::toNativeSeparators(path)));
    return true;
}

bool MapWindow::ExportGeoJson(const QString& path) {
    return WriteExport(path, false);
}

bool MapWindow::ExportKml(const QString& path) {
    return WriteExport(path, true);
}

// The dialog proposes a file in the home directory with the format's extension.
void MapWindow::ExportWithDialog(bool kml) {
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
    // An empty style sheet restores the default colour after a failure.
    status_->setStyleSheet(failure ? "color: rgb(176, 0, 0);" : QString());
}

}  // namespace kestrin
