#pragma once

#include <array>

#include "model/catalogue.h"

class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace kestrin {

// One telemetry value's controls, element i of the control arrays Option1, Text1 and Label1.
// Their object names carry the index: "Option1_7", "Text1_7", "Label1_7".
struct ValueRow {
    QRadioButton* selector = nullptr;  // Option1, captioned with the value's caption
    QLineEdit* field = nullptr;        // Text1, the value
    QLabel* unit = nullptr;            // Label1
};

using ValueRows = std::array<ValueRow, kValueCount>;
using GroupFrames = std::array<QGroupBox*, kGroupCount>;  // Frame2..Frame6, by Group

// The grid places of a catalogue column's three controls: selector, field, unit, then a gap
// that takes what room the fields leave.
constexpr int kGridColumnsPerValue = 4;
constexpr int SelectorGridColumn(int catalogue_column) {
    return kGridColumnsPerValue * (catalogue_column - 1);
}

// The widest text value `value_index` can show from a beacon (a sample of that width).
const char* LongestValueText(int value_index);

// The five group frames of the Telemetry tab, captioned, each with a grid for its rows, made
// on `parent` (the caller lays them out).
GroupFrames BuildGroupFrames(QWidget* parent);

// The grid of a group frame, for controls that share its rows.
QGridLayout* FrameGrid(QGroupBox* frame);

// The 52 rows, each in its group frame's grid at its catalogue row and column. Selectors
// start captioned "Option1" and units empty until SetValueCaptions. Every field is wide
// enough for its value's longest text and grows, up to a reading width, with the window.
ValueRows BuildValueRows(const GroupFrames& frames);

// Writes every value's caption into its selector and its unit into its unit label.
void SetValueCaptions(const ValueRows& rows);

}  // namespace kestrin
