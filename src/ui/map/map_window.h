#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "adsb/aircraft_register.h"
#include "adsb/aircraft_report.h"
#include "adsb/satellite_view.h"
#include "archive/archive.h"
#include "orbit/sgp4.h"
#include "orbit/tle.h"
#include "ui/common/archive_reader.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableWidget;

namespace kestrin {

class MapCanvas;
class RangePicker;

// The fixed altitude colour scale as a bar with its stops' altitudes.
class AltitudeLegend : public QWidget {
    Q_OBJECT
  public:
    explicit AltitudeLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {330, 34}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The explorable aircraft map, a resizable top-level window: every report the window holds
// (the run's rows, or a time range from a range source) as dots in altitude colours, one
// aircraft's reports joined into tracks, hover details, a selected aircraft's reports in a
// side panel, a filter, and GeoJSON and KML export of what is shown.
class MapWindow : public QWidget {
    Q_OBJECT
  public:
    // Takes a batch of a range's reports and how far the reading has come (0..1); false when
    // the reading is to stop.
    using ReportBatchTaker = std::function<bool(std::vector<AircraftReport> batch, double done)>;
    // Reads a time range's reports from the archive, handing them over in batches; gives what
    // went wrong, if anything. It runs on the archive reader's thread, so it must not touch the
    // window's objects.
    using RangeReader = std::function<std::optional<ArchiveError>(
        Archive& archive, const TimeRange& range, const ReportBatchTaker& take)>;
    // A reader's batches: the first small, so its dots come at once, then larger ones.
    static constexpr std::size_t kFirstBatch = 5000;
    static constexpr std::size_t kLargestBatch = 80000;
    struct RangeSource {
        // Must outlive the window.
        ArchiveReader* reader = nullptr;
        // On the window's thread before each reading, e.g. to write out what waits.
        std::function<void()> prepare;
        // None: the archive's ADS-B reports, named from the register.
        RangeReader read;
    };

    // The register names aircraft whose reports come without registration and type; it
    // must outlive the window.
    explicit MapWindow(const AircraftRegister& aircraft_register, QWidget* parent = nullptr);
    ~MapWindow() override;

    // The run's report rows in insertion order (AdsbReportList::Reports()); replaces them.
    void SetReports(std::vector<AircraftReport> reports);
    // Rows added to the run; cheap per call, the map follows once per batch shortly after.
    void AddReports(std::span<const AircraftReport> reports);
    // Switches the range presets on (none: off); a chosen range's reports come from here,
    // read while the map goes on answering, with a progress bar and a Cancel button: the
    // first batch is drawn at once, the whole range when it has been read.
    void SetRangeSource(std::optional<RangeSource> source);
    bool RangeReading() const;
    // Shows the reports of a range with both ends as "From ... to" does; nothing without a
    // range source.
    void ShowRange(const TimeRange& range);
    void CancelRangeRead();
    // Rings a report on the map and brings it into sight; false when the map does not show it.
    bool HighlightReport(const AircraftReport& report);
    // The same by its place in the run's reports (insertion order, as SetReports and
    // AddReports gave them, i.e. AdsbReportList::InsertionIndex).
    bool HighlightReportAt(std::size_t run_index);

    // Writes what is shown (reports with a position and their tracks); false, and a status
    // line, when the file could not be written.
    bool ExportGeoJson(const QString& path);
    bool ExportKml(const QString& path);

    // The satellite's elements (none: no satellite). With them the map draws its ground
    // track over the shown range, its footprint at a time the slider or a clicked report
    // chooses, and marks, counts and can list alone the reports outside it. Call again when
    // the elements change.
    void SetOrbit(std::optional<Elements> elements);
    // Puts the footprint at a time (seconds since 1970), the slider following within its range.
    void SetFootprintTime(double unix_seconds);

    // The hover text of a report: time, address, registration and type, altitude, position.
    QString ReportText(const AircraftReport& report) const;

    // --- For tests and the benchmark.
    MapCanvas& canvas() { return *canvas_; }
    // The reports the map draws from now (the run's or the range's), and which are shown.
    const std::vector<AircraftReport>& CurrentReports() const;
    std::span<const std::size_t> ShownReports() const { return shown_; }
    std::span<const Track> ShownTracks() const { return shown_tracks_; }
    std::optional<std::int32_t> SelectedAddress() const { return selected_address_; }
    // Selects an aircraft as a click on its dot does (none clears the selection).
    void SelectAddress(std::optional<std::int32_t> address);
    // Lays the map out now instead of after the batch delay.
    void FlushPendingReports();
    // The shown reports outside the footprint (indices into CurrentReports()).
    std::span<const std::size_t> OutsideReports() const { return outside_; }
    const SatelliteShapes& Satellite() const { return satellite_; }
    QString StatusText() const;

  private:
    void BuildControls();
    void Relayout();
    void ApplyRangeChoice();
    void StopRangeRead();
    void StartRangeRead(const TimeRange& range, std::int64_t track_gap_s);
    // The reading's first batch, or only how far it has come (an empty batch).
    void OnRangeBatch(std::vector<AircraftReport> first, double done);
    void OnRangeRead(const std::optional<QString>& failure, bool cancelled,
                     std::vector<AircraftReport> reports, std::vector<Track> tracks,
                     std::int64_t track_gap_s);
    void ShowHover(qint64 report, QPoint global_position);
    void ShowSelectedReports();
    // The track for the time span the shown reports (or the chosen range) cover, when that
    // span changed; then the footprint.
    void UpdateSatelliteTrack();
    void UpdateFootprint();
    void ExportWithDialog(bool kml);
    bool WriteExport(const QString& path, bool kml);
    void SetStatus(const QString& text, bool failure = false);
    // "4840D6  PH-BXA  B737"
    QString AircraftLine(const AircraftReport& report) const;

    const AircraftRegister& register_;
    std::vector<AircraftReport> run_reports_;
    std::vector<AircraftReport> range_reports_;
    std::optional<RangeSource> range_source_;
    std::unique_ptr<ReadLane> range_reads_;
    bool range_reading_ = false;

    std::vector<Track> all_tracks_;  // over the current reports, by the gap
    bool tracks_stale_ = true;       // the reports or the gap changed since
    std::vector<std::size_t> shown_;
    std::vector<Track> shown_tracks_;
    std::optional<std::int32_t> selected_address_;
    QTimer relayout_timer_;

    MapCanvas* canvas_ = nullptr;
    RangePicker* range_ = nullptr;
    QWidget* range_controls_ = nullptr;
    QSpinBox* gap_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* export_geojson_ = nullptr;
    QPushButton* export_kml_ = nullptr;
    QLabel* aircraft_title_ = nullptr;
    QTableWidget* aircraft_reports_ = nullptr;
    std::vector<std::size_t> listed_;  // the side panel's rows: indices into CurrentReports()
    QLabel* status_ = nullptr;

    std::optional<Sgp4> orbit_;
    std::optional<TimeRange> range_shown_;  // the range read, while the map shows one (not the run)
    SatelliteShapes satellite_;
    double track_from_s_ = 0;
    double track_to_s_ = 0;
    double footprint_time_s_ = 0;
    std::vector<std::size_t> outside_;
    // Each of CurrentReports() judged against the footprint, or not yet; forgotten when the
    // reports are replaced or the elements change.
    enum Verdict : std::int8_t { kUnjudged = -1, kInside = 0, kOutside = 1 };
    std::vector<Verdict> outside_verdicts_;
    QWidget* satellite_controls_ = nullptr;
    QSlider* footprint_slider_ = nullptr;
    QLabel* footprint_label_ = nullptr;
    QCheckBox* only_outside_ = nullptr;
    QProgressBar* read_progress_ = nullptr;
    QPushButton* cancel_read_ = nullptr;
};

}  // namespace kestrin
