#include "ui/main/value_rows.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>

#include "ui/common/qt_text.h"
#include "ui/common/window_style.h"

namespace kestrin {

namespace {

struct GroupFramePlace {
    const char* name;
    TwipsRect place;
};

// By Group, top to bottom.
constexpr std::array<GroupFramePlace, kGroupCount> kGroupFrames{{
    {"Frame2", {120, 480, 10815, 2295}},
    {"Frame3", {120, 2880, 10815, 855}},
    {"Frame4", {120, 3840, 10815, 855}},
    {"Frame5", {120, 4800, 10815, 1095}},
    {"Frame6", {120, 6000, 10815, 1575}},
}};

struct ColumnPlace {
    int selector_x;
    int field_x;
    int unit_x;
};

constexpr std::array<ColumnPlace, 3> kColumns{{
    {120, 2040, 2880},
    {3720, 5640, 6480},
    {7320, 9240, 10080},
}};

constexpr int kRowPitch = 240;

}  // namespace

ValueRowPlace PlaceOfValue(const CatalogueEntry& entry) {
    const ColumnPlace& column = kColumns.at(static_cast<std::size_t>(entry.column - 1));
    const int y = kRowPitch * entry.row;
    ValueRowPlace place{{column.selector_x, y, 1815, 255},
                        {column.field_x, y, 735, 285},
                        {column.unit_x, y, 495, 255}};

    // Two long captions leave room for nothing wider; the ADS-B position column needs wider
    // fields for the eight-digit angles, which pushes its units to the right.
    if (entry.value_index == 3 || entry.value_index == 5) place.selector.width = 1695;
    if (entry.value_index >= kIcaoAddressIndex && entry.value_index <= kAltitudeIndex) {
        place.field.width = 855;
        place.unit.x = 10200;
    }
    if (entry.value_index == kIcaoAddressIndex) {
        place.unit.x = 10320;
        place.unit.width = 255;
    }
    return place;
}

GroupFrames BuildGroupFrames(QWidget* surface) {
    GroupFrames frames{};
    for (std::size_t g = 0; g < frames.size(); ++g) {
        auto* frame = new QGroupBox(ToQString(GroupCaption(static_cast<Group>(g))), surface);
        frame->setObjectName(QString::fromLatin1(kGroupFrames[g].name));
        SetFrameCaptionFont(frame, SansFont(8.25, true));
        frame->setGeometry(ToPixels(kGroupFrames[g].place));
        frames[g] = frame;
    }
    return frames;
}

ValueRows BuildValueRows(const GroupFrames& frames) {
    ValueRows rows{};
    const QFont font = SansFont(8.25);
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        QGroupBox* frame = frames.at(static_cast<std::size_t>(entry.group));
        const ValueRowPlace place = PlaceOfValue(entry);
        const QString index = QString::number(entry.value_index);
        ValueRow& row = rows.at(static_cast<std::size_t>(entry.value_index));

        row.selector = new QRadioButton(QStringLiteral("Option1"), frame);
        row.selector->setObjectName(QStringLiteral("Option1_") + index);
        row.selector->setGeometry(ToPixels(place.selector));

        row.field = new QLineEdit(frame);
        row.field->setObjectName(QStringLiteral("Text1_") + index);
        row.field->setGeometry(ToPixels(place.field));

        row.unit = new QLabel(frame);
        row.unit->setObjectName(QStringLiteral("Label1_") + index);
        row.unit->setGeometry(ToPixels(place.unit));

        // The frame's bold caption font must not reach its rows.
        for (QWidget* control :
             {static_cast<QWidget*>(row.selector), static_cast<QWidget*>(row.field),
              static_cast<QWidget*>(row.unit)}) {
            control->setFont(font);
        }
    }
    return rows;
}

void SetValueCaptions(const ValueRows& rows) {
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        const ValueRow& row = rows.at(static_cast<std::size_t>(entry.value_index));
        row.selector->setText(ToQString(entry.caption));
        row.unit->setText(ToQString(entry.unit));
    }
}

}  // namespace kestrin
