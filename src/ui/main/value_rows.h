#pragma once

#include <array>

#include "model/catalogue.h"
#include "ui/main/twips.h"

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

// Places of one value's three controls inside its group frame.
struct ValueRowPlace {
    TwipsRect selector;
    TwipsRect field;
    TwipsRect unit;
};

ValueRowPlace PlaceOfValue(const CatalogueEntry& entry);

// The five group frames of the Telemetry tab, captioned and placed on `surface`.
GroupFrames BuildGroupFrames(QWidget* surface);

// The 52 rows, each in its group frame at its catalogue place. Selectors start captioned
// "Option1" and units empty until SetValueCaptions.
ValueRows BuildValueRows(const GroupFrames& frames);

// Writes every value's caption into its selector and its unit into its unit label.
void SetValueCaptions(const ValueRows& rows);

}  // namespace kestrin
