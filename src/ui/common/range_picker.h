#pragma once

#include <QWidget>
#include <optional>

#include "archive/range_preset.h"

class QComboBox;
class QDateTimeEdit;
class QPushButton;

namespace kestrin {

// The range box of the map and the history window: the presets, and for "From ... to" two
// UTC times and a Show button. `name` begins the parts' object names (NAMERange, NAMEFrom,
// NAMETo, NAMEShowRange); with `this_run` the box offers "This run" first, which is no preset.
class RangePicker : public QWidget {
    Q_OBJECT
  public:
    RangePicker(const QString& name, bool this_run, const QString& time_format,
                QWidget* parent = nullptr);

    // The chosen preset; none for "This run".
    std::optional<RangePreset> Preset() const;
    // Shows the choice without telling anyone.
    void SetPreset(std::optional<RangePreset> preset);
    TimeSpan FromTo() const;
    void SetFromTo(const TimeSpan& span);

  signals:
    // A preset was picked, or Show was clicked for "From ... to" (picking it only shows the
    // two times).
    void Chosen();

  private:
    void ShowFromTo(bool shown);

    QComboBox* box_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QPushButton* show_ = nullptr;
};

}  // namespace kestrin
