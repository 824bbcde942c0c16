/*
 * Combines a preset box with two UTC date-time edits and a Show button, which appear only while
 * "From ... to" is current. Picking any other entry emits Chosen at once. Picking "From ... to"
 * only reveals the edits, and Show then emits Chosen. SetPreset changes the box with its signals
 * blocked, so no Chosen follows, and it sets the visibility itself.
 */
#include "ui/common/range_picker.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

namespace kestrin {

namespace {

// Item data of the "This run" entry: Preset turns it into none, and SetPreset looks it up when
// given none.
constexpr int kThisRun = -1;

}  // namespace

RangePicker::RangePicker(const QString& name, bool this_run, const QString& time_format,
                         QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    box_ = new QComboBox(this);
    box_->setObjectName(name + "Range");
    if (this_run) box_->addItem(tr("This run"), kThisRun);
    box_->addItem(tr("Last 24 hours"), static_cast<int>(RangePreset::Last24Hours));
    box_->addItem(tr("Last 7 days"), static_cast<int>(RangePreset::Last7Days));
    box_->addItem(tr("Last 30 days"), static_cast<int>(RangePreset::Last30Days));
    box_->addItem(tr("All"), static_cast<int>(RangePreset::All));
    box_->addItem(tr("From ... to"), static_cast<int>(RangePreset::FromTo));
    layout->addWidget(box_);
    // Both edits open on the 24 hours up to now.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    from_ = new QDateTimeEdit(now.addDays(-1), this);
    to_ = new QDateTimeEdit(now, this);
    for (QDateTimeEdit* edit : {from_, to_}) {
        // UTC, so the seconds that FromTo reads and SetFromTo writes are UTC instants.
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(time_format);
        edit->setCalendarPopup(true);
        layout->addWidget(edit);
    }
    from_->setObjectName(name + "From");
    to_->setObjectName(name + "To");
    show_ = new QPushButton(tr("Show"), this);
    show_->setObjectName(name + "ShowRange");
    layout->addWidget(show_);
    // Neither possible first entry is "From ... to", so the edits and Show start hidden.
    ShowFromTo(false);
    connect(box_, &QComboBox::currentIndexChanged, this, [this] {
        const bool from_to = Preset() == RangePreset::FromTo;
        ShowFromTo(from_to);
        if (!from_to) emit Chosen();
    });
    connect(show_, &QPushButton::clicked, this, [this] { emit Chosen(); });
}

std::optional<RangePreset> RangePicker::Preset() const {
    const int data = box_->currentData().toInt();
    if (data == kThisRun) return std::nullopt;
    return static_cast<RangePreset>(data);
}

void RangePicker::SetPreset(std::optional<RangePreset> preset) {
    // The blocker keeps the currentIndexChanged handler from running, which is why the visibility
    // is set by hand below.
    const QSignalBlocker quiet(box_);
    box_->setCurrentIndex(box_->findData(preset ? static_cast<int>(*preset) : kThisRun));
    // An empty optional compares unequal to FromTo, so "This run" hides the edits.
    ShowFromTo(preset == RangePreset::FromTo);
}

TimeSpan RangePicker::FromTo() const {
    return {from_->dateTime().toSecsSinceEpoch(), to_->dateTime().toSecsSinceEpoch()};
}

void RangePicker::SetFromTo(const TimeSpan& span) {
    from_->setDateTime(QDateTime::fromSecsSinceEpoch(span.from_s, Qt::UTC));
    to_->setDateTime(QDateTime::fromSecsSinceEpoch(span.to_s, Qt::UTC));
}

void RangePicker::ShowFromTo(bool shown) {
    from_->setVisible(shown);
    to_->setVisible(shown);
    show_->setVisible(shown);
}

}  // namespace kestrin
