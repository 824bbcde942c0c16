#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "orbit/pass_text.h"
#include "orbit/passes.h"
#include "orbit/tle.h"
#include "session/past_passes.h"
#include "settings/station_place.h"
#include "ui/common/archive_reader.h"
#include "ui/passes/orbit_elements.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace kestrin {

class RangePicker;

// How far ahead the next passes are listed.
inline constexpr std::int64_t kNextPassesSpanS = 7 * 86400;

// "2 h 05 min 09 s", "4 min 12 s", "9 s"; a negative count is 0 s.
QString DurationText(std::int64_t seconds);
// What the countdown says at `now_s` of passes in time order: the next AOS, or the LOS of
// the pass under way; an empty list says none is coming.
QString CountdownText(std::int64_t now_s, const std::vector<Pass>& passes);
// The elements' epoch and age, and "old" beyond kOldElementsDays.
QString ElementsAgeText(const Elements& elements, std::int64_t now_s);
// A time to the second, "2026-12-14 21:05:09 UTC" with the fraction rounded.
QString PassTimeText(double unix_seconds);

// The passes window, a resizable top-level window: the next passes over the station with a
// countdown to the next AOS and the elements' age, and the past passes of a chosen range
// with the archive's beacons of each. A past pass chosen (double-click or the button) is
// told by PassChosen, for the history and the map windows.
class PassesWindow : public QWidget {
    Q_OBJECT
  public:
    // Unix seconds now.
    using Clock = std::function<std::int64_t()>;

    explicit PassesWindow(QWidget* parent = nullptr);

    void SetClock(Clock clock);
    // The elements, where they came from; or none with a sentence of what is missing.
    void SetElements(std::optional<Elements> elements, const QString& source_or_missing);
    void SetElements(const OrbitElements::State& state);
    void SetStationPlace(const StationPlaceCheck& place);
    // The past passes' beacons are read through `reader` (which must outlive the window),
    // `prepare` running on the window's thread first, e.g. to write out what waits. None:
    // there is no archive, and the past passes say so.
    void SetArchiveReader(ArchiveReader* reader, std::function<void()> prepare = {});

    // Computes the next passes from the clock's now and lists them; the past ones again.
    void Refresh();
    // Lists the past passes of the range chosen in the range box, once they are read off the
    // window's thread (PastPassesShown tells when).
    void ShowPastPasses();
    bool ReadingPastPasses() const { return reading_past_; }
    // Emits PassChosen for the past pass of a row.
    void ChoosePastPass(int row);
    // The countdown's second: the text again, the passes again once the first has set.
    void Tick();

    // --- For tests and the benchmark.
    RangePicker& Range() const { return *range_; }
    QTableWidget* NextTable() const { return next_table_; }
    QTableWidget* PastTable() const { return past_table_; }
    const std::vector<Pass>& NextPasses() const { return next_; }
    const std::vector<PastPass>& PastPasses() const { return past_; }
    QString Countdown() const;
    QString ElementsLine() const;
    QString Missing() const;  // empty when the passes can be computed
    QString PastStatus() const;

  signals:
    // Satellite times from AOS to LOS, whole seconds around them.
    void PassChosen(const TimeRange& range);
    void PastPassesShown();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void BuildControls();
    void ShowMissing();
    void ComputeNextPasses();
    void FillNextTable();
    void FillPastTable();
    void OnPastPassesRead(const ArchiveResult<PastPassSearch>& found);
    bool Ready() const { return elements_ && station_; }

    Clock clock_;
    std::function<void()> prepare_past_;
    bool reading_past_ = false;
    std::optional<Elements> elements_;
    std::optional<Sgp4> model_;
    QString elements_missing_;
    std::optional<Station> station_;
    std::vector<std::string> place_problems_;
    std::vector<Pass> next_;
    std::vector<PastPass> past_;
    QTimer tick_;

    QLabel* missing_ = nullptr;
    QLabel* elements_line_ = nullptr;
    QLabel* countdown_ = nullptr;
    QTableWidget* next_table_ = nullptr;
    RangePicker* range_ = nullptr;
    QTableWidget* past_table_ = nullptr;
    QPushButton* show_pass_ = nullptr;
    QLabel* past_status_ = nullptr;
    std::unique_ptr<ReadLane> past_reads_;  // last, so that nothing read arrives as it goes
};

}  // namespace kestrin
