#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "archive/range_preset.h"
#include "model/catalogue.h"
#include "ui/common/archive_reader.h"

class QCPAxis;
class QCPGraph;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class QProgressBar;

namespace kestrin {

class RangePicker;

// The history window over the beacon archive, a resizable top-level window: chosen values over
// a time range, drawn as lines over UTC time with one value axis per unit. Each pixel column
// shows the minimum to the maximum of its beacons (the archive's envelope), so a single
// beacon's spike stays visible at any zoom; stretches without beacons leave a gap. Wheel zoom
// and drag pan move the time axis, and once a gesture settles the envelope is read again for
// the visible span at the plot's width. The shown span's beacons can be exported as CSV (the
// layout of kestrin-decode --csv) or handed to the main window as a load. Every read goes
// through the archive reader, off the window's thread; a newer read replaces an older one.
class HistoryWindow : public QWidget {
    Q_OBJECT
  public:
    using RangePreset = kestrin::RangePreset;
    // Unix seconds now.
    using Clock = std::function<std::int64_t()>;
    // Asks where to save; an empty path cancels.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& suggested_path)>;

    // Nothing is read until the window is shown.
    explicit HistoryWindow(ArchiveReader& reader, QWidget* parent = nullptr);

    // The presets count back from this clock; the system clock unless set.
    void SetClock(Clock clock);
    // The save dialog of "Export CSV"; a file dialog unless set.
    void SetSaveFileChooser(SaveFileChooser chooser);

    // Shows a preset's range: the last 24 hours, 7 or 30 days up to now (both ends included),
    // the archive's first to last satellite time (known once read), or the two fields' times.
    void ChooseRange(RangePreset preset);
    // Sets the two fields and shows their range.
    void ChooseFromTo(std::int64_t from_s, std::int64_t to_s);
    RangePreset ChosenPreset() const { return preset_; }
    // The range chosen; none when there is nothing to show (an empty archive, an upside-down
    // from/to).
    const std::optional<TimeSpan>& ChosenSpan() const { return chosen_; }
    // What the time axis shows now, after zoom and pan, 10 seconds at least; none when nothing
    // is shown.
    std::optional<TimeSpan> ShownSpan() const;
    // Back to the chosen range, as a double click does.
    void ResetView();
    // Reads again now: the chosen range unless the user zoomed or panned since (a preset counts
    // from the clock's now again, "all" takes the archive's new ends), else the visible span.
    void Refresh();

    // Ticks or clears a value of the list (catalogue index).
    void SetValueChecked(int value_index, bool checked);
    // The ticked values in the list's order.
    const std::vector<int>& CheckedValues() const { return checked_; }

    // Emits LoadRangeRequested for the shown span, as "Load into window" does.
    void RequestLoad();
    // Writes the shown span's beacons in satellite-time order as kestrin-decode --csv prints
    // them, on the reader's thread with a progress bar and a Cancel button; ExportFinished
    // tells the end. On failure or cancel the status line says why and no file is left.
    void StartExportCsv(const QString& path);
    bool ExportRunning() const;
    void CancelExport();
    // StartExportCsv, then waits for the end while the window goes on answering; gives
    // whether the file was written.
    bool ExportCsv(const QString& path);

    // --- For tests and the benchmark.
    QCustomPlot* Plot() const { return plot_; }
    QTreeWidget* ValueList() const { return values_; }
    // The envelope drawn now, as the last read gave it.
    const Envelope& ShownEnvelope() const { return envelope_; }
    // The beacons in the shown span at the last read; none after a failure.
    std::optional<std::int64_t> ShownBeaconCount() const { return shown_count_; }
    QString StatusText() const;
    bool StatusIsFailure() const { return status_failure_; }
    // A read of the archive is due by itself (once a gesture settles); none after a failure.
    bool ReadsAgainSoon() const { return settle_timer_.isActive(); }
    // A read for the chart (the archive's ends, or the envelope) is under way; ReadFinished
    // tells when its result is shown.
    bool Reading() const { return reading_bounds_ || requested_.has_value(); }
    // The value axis and the min/max line of a ticked value; nullptr for another.
    QCPAxis* ValueAxisOf(int value_index) const;
    QCPGraph* LineOf(int value_index) const;
    // The hover read-out at a point of the plot: the time and each value there, plain text;
    // empty where no beacon is near.
    QString ReadoutAt(QPoint position) const;

  signals:
    // "Load into window": the shown span (both ends set), for a load of its newest beacons.
    void LoadRangeRequested(std::optional<qint64> from_s, std::optional<qint64> to_s);
    void ExportFinished(bool written);
    void ReadFinished();

  public:
    ~HistoryWindow() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Series {
        int value_index = 0;
        QCPAxis* axis = nullptr;
        QCPGraph* line = nullptr;  // min and max of every column, joined
        QCPGraph* dots = nullptr;  // columns with no neighbour to join, so they still show
    };

    void BuildControls();
    void BuildValueList();
    // What the chart asked the archive for: a span at a width, of the ticked values.
    struct ChartRequest {
        TimeSpan span;
        int columns = 0;
        std::vector<int> values;
        bool operator==(const ChartRequest&) const = default;
    };
    struct ChartRead {
        std::optional<ArchiveError> error;
        Envelope envelope;
        std::int64_t count = 0;
    };

    void ApplyChosenRange();
    void OnBoundsRead(const TimeRange& range,
                      const ArchiveResult<std::optional<TimeBounds>>& bounds);
    void ShowChoice(const SpanChoice& choice);
    void OnExportProgress(std::int64_t written);
    void OnExportDone(bool written, const QString& status);
    void ShowSpan(const TimeSpan& span);
    void OnTimeRangeChanged();
    void OnValueItemChanged(QTreeWidgetItem* item);
    void RebuildSeries();
    // Reads the envelope and the count of `span` at the plot's width, unless that is drawn.
    void Query(const TimeSpan& span, bool force);
    void OnChartRead(ChartRead read);
    void DrawEnvelope();
    void FitValueAxes();
    void ClearDrawing();
    int ColumnCount() const;
    void UpdateTickFormat();
    void ShowReadout(QMouseEvent* event);
    void ExportWithDialog();
    void SetStatus(const QString& text, bool failure = false);
    void ShowArchiveError(const ArchiveError& error);
    void UpdateActions();
    void PlaceBesideParent();

    Clock clock_;
    SaveFileChooser choose_save_file_;
    RangePreset preset_ = RangePreset::All;
    std::optional<TimeSpan> chosen_;
    Envelope envelope_;
    std::optional<std::int64_t> shown_count_;
    std::vector<int> checked_;
    // Each ticked value keeps its colour while ticked: an index into the palette, or -1.
    std::array<int, kValueCount> colour_of_{};
    std::vector<Series> series_;
    std::vector<QCPAxis*> added_axes_;  // value axes beyond the plot's own two
    QTimer settle_timer_;
    bool showing_span_ = false;  // the time axis is being set to a span, not moved by the user
    bool moved_ = false;         // zoomed or panned since the chosen range was shown
    bool placed_ = false;
    bool status_failure_ = false;

    RangePicker* range_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* export_ = nullptr;
    QTreeWidget* values_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* export_progress_ = nullptr;
    QPushButton* cancel_export_ = nullptr;
    std::int64_t export_total_ = 0;  // beacons in the exported span, for the progress bar
    bool exporting_ = false;
    bool reading_bounds_ = false;
    std::optional<ChartRequest> requested_;  // the chart's read under way
    // Last, so that they go first: nothing read arrives at a window being taken down.
    ReadLane chart_reads_;
    ReadLane export_reads_;
};

}  // namespace kestrin
