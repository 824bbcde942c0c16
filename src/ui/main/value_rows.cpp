#include "ui/main/value_rows.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/common/qt_text.h"
#include "ui/common/window_style.h"

namespace kestrin {

namespace {

// By Group, top to bottom.
constexpr std::array<const char*, kGroupCount> kGroupFrameNames{"Frame2", "Frame3", "Frame4",
                                                                "Frame5", "Frame6"};

// Rows sit close: a frame of eight rows must leave the chart and the bottom bar in view on a
// 768-pixel screen.
constexpr int kRowSpacingPx = 1;
constexpr int kFieldHeightPx = 17;
// Beyond this the fields stop growing; the gaps take the rest.
constexpr int kFieldReadingWidthPx = 170;
// A radio button's indicator and the space before its caption.
constexpr int kSelectorIndicatorPx = 24;

// The room a one-line field needs for `text` beside its frame and margins.
int FieldWidthFor(const QLineEdit& field, const QString& text) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = 1;
    const int text_px = field.fontMetrics().horizontalAdvance(text);
    const QMargins margins = field.textMargins();
    // The line edit's own inner margin (2 px a side) and a pixel for the cursor.
    const int inner_px = text_px + margins.left() + margins.right() + 2 * 2 + 1;
    return field.style()
        ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner_px, kFieldHeightPx), &field)
        .width();
}

QGridLayout* Grid(QGroupBox* frame) {
    return static_cast<QGridLayout*>(frame->layout());
}

// The frames' columns line up: each catalogue column's selectors, fields and units get the
// room the widest of them needs in any frame.
void AlignColumns(const GroupFrames& frames, const ValueRows& rows) {
    std::array<int, 3 * kGridColumnsPerValue> widths{};
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        const ValueRow& row = rows.at(static_cast<std::size_t>(entry.value_index));
        const auto first = static_cast<std::size_t>(SelectorGridColumn(entry.column));
        // Captions are set later: the widest caption of the column is measured here.
        const int caption_px =
            row.selector->fontMetrics().horizontalAdvance(ToQString(entry.caption));
        widths[first] = std::max(widths[first], caption_px + kSelectorIndicatorPx);
        widths[first + 1] = std::max(widths[first + 1], row.field->minimumWidth());
        widths[first + 2] = std::max(
            widths[first + 2], row.unit->fontMetrics().horizontalAdvance(ToQString(entry.unit)));
    }
    for (QGroupBox* frame : frames) {
        for (std::size_t column = 0; column < widths.size(); ++column) {
            if (column % kGridColumnsPerValue == 3) continue;  // the gaps keep theirs
            Grid(frame)->setColumnMinimumWidth(static_cast<int>(column), widths[column]);
        }
    }
}

}  // namespace

const char* LongestValueText(int value_index) {
    // The beacon's fields: u16 thousandths, u16, s16, u8, s16 tenths, u24 in hexadecimal,
    // f32 degrees (15 significant digits), s32 feet.
    if (value_index <= 3) return "65.535";
    if (value_index <= 15) return "65535";
    if (value_index <= 21) return "-32768";
    if (value_index == 22) return "255";
    if (value_index <= 24) return "-3276.8";
    if (value_index <= 30) return "-32768";
    if (value_index <= 32) return "-3276.8";
    if (value_index <= 38) return "-32768";
    if (value_index <= 40) return "-3276.8";
    if (value_index <= 47) return "-32768";
    if (value_index == kIcaoAddressIndex) return "FFFFFF";
    if (value_index <= kLongitudeIndex) return "-170.707992553711";
    return "-2147483648";
}

GroupFrames BuildGroupFrames(QWidget* parent) {
    GroupFrames frames{};
    for (std::size_t g = 0; g < frames.size(); ++g) {
        auto* frame = new QGroupBox(ToQString(GroupCaption(static_cast<Group>(g))), parent);
        frame->setObjectName(QString::fromLatin1(kGroupFrameNames[g]));
        SetFrameCaptionFont(frame, SansFont(8.25, true));
        auto* grid = new QGridLayout(frame);
        grid->setContentsMargins(6, 2 + QFontMetrics(frame->font()).height() / 2, 6, 3);
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(kRowSpacingPx);
        for (int column = 1; column <= 3; ++column) {
            const int first = SelectorGridColumn(column);
            grid->setColumnStretch(first + 1, 2);  // the field
            grid->setColumnStretch(first + 3, 1);  // the gap
            grid->setColumnMinimumWidth(first + 3, 6);
        }
        frames[g] = frame;
    }
    return frames;
}

QGridLayout* FrameGrid(QGroupBox* frame) {
    return static_cast<QGridLayout*>(frame->layout());
}

ValueRows BuildValueRows(const GroupFrames& frames) {
    ValueRows rows{};
    const QFont font = SansFont(8.25);
    for (const CatalogueEntry& entry : kTelemetryCatalogue) {
        QGroupBox* frame = frames.at(static_cast<std::size_t>(entry.group));
        QGridLayout* grid = FrameGrid(frame);
        const QString index = QString::number(entry.value_index);
        ValueRow& row = rows.at(static_cast<std::size_t>(entry.value_index));

        row.selector = new QRadioButton(QStringLiteral("Option1"), frame);
        row.selector->setObjectName(QStringLiteral("Option1_") + index);
        row.field = new QLineEdit(frame);
        row.field->setObjectName(QStringLiteral("Text1_") + index);
        row.unit = new QLabel(frame);
        row.unit->setObjectName(QStringLiteral("Label1_") + index);

        // The frame's bold caption font must not reach its rows.
        for (QWidget* control :
             {static_cast<QWidget*>(row.selector), static_cast<QWidget*>(row.field),
              static_cast<QWidget*>(row.unit)}) {
            control->setFont(font);
        }
        const int needed =
            FieldWidthFor(*row.field, QString::fromLatin1(LongestValueText(entry.value_index)));
        row.field->setMinimumWidth(needed);
        row.field->setMaximumWidth(std::max(needed, kFieldReadingWidthPx));
        row.field->setFixedHeight(kFieldHeightPx);
        row.field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row.selector->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        row.selector->setFixedHeight(kFieldHeightPx);

        const int grid_row = entry.row - 1;
        const int column = SelectorGridColumn(entry.column);
        grid->addWidget(row.selector, grid_row, column);
        grid->addWidget(row.field, grid_row, column + 1);
        grid->addWidget(row.unit, grid_row, column + 2);
    }
    AlignColumns(frames, rows);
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
