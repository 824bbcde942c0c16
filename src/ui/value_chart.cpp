#include "ui/value_chart.h"

#include <qcustomplot.h>

#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalogue.h"
#include "model/text.h"
#include "ui/ms_chart.h"

namespace kestrin {

namespace {

// Up to this many rows the category axis labels itself.
constexpr int kAutoLabelRows = 40;

// Characters 12..19 of a timestamp: the time of day of a DateTimeText; a shorter text gives
// what it has.
std::string_view RowLabelText(std::string_view timestamp) {
    constexpr std::size_t kFirst = 11;
    constexpr std::size_t kLength = 8;
    return timestamp.size() > kFirst ? timestamp.substr(kFirst, kLength) : std::string_view();
}

QString ShownText(std::string_view cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// NumberText is plain ASCII, so it needs no code page.
QString NumberQText(double number) {
    return QString::fromStdString(NumberText(number));
}

}  // namespace

struct ValueChart::Private {
    QCustomPlot* plot = nullptr;
    MSChart1* chart = nullptr;
    // The sorting list in the core's Windows-1252; shown as Unicode only when asked for.
    std::vector<std::string> list4;
    QStringList list4_shown;
    bool list4_shown_current = true;
};

ValueChart::ValueChart(QWidget* parent) : QWidget(parent), d_(std::make_unique<Private>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    d_->plot = new QCustomPlot(this);
    layout->addWidget(d_->plot);
    d_->chart = new MSChart1(d_->plot);  // owned by the plot
}

ValueChart::~ValueChart() = default;

MSChart1& ValueChart::Chart() {
    return *d_->chart;
}

const QStringList& ValueChart::List4() const {
    if (!d_->list4_shown_current) {
        d_->list4_shown.clear();
        d_->list4_shown.reserve(static_cast<qsizetype>(d_->list4.size()));
        for (const std::string& item : d_->list4) d_->list4_shown.append(ShownText(item));
        d_->list4_shown_current = true;
    }
    return d_->list4_shown;
}

QString ValueChart::PlotSelectedValue(const Session& session, int value_index, bool bars,
                                      bool sorted) {
    MSChart1& chart = *d_->chart;
    const auto value_slot = static_cast<std::size_t>(value_index);
    chart.SetChartType(bars ? MSChart1::ChartType::Bar2d : MSChart1::ChartType::Line2d);
    chart.SetSeriesWidth(bars ? 1.0f : 40.0f);
    const QString caption = ShownText(CaptionWithUnit(value_index));

    // The store holds at most 15000 records, which a 16-bit row count takes as it is.
    chart.SetRowCount(static_cast<std::int16_t>(session.StoredFrameCount()));
    const int rows = chart.RowCount();
    if (rows <= kAutoLabelRows) {
        chart.SetAutoLabels(true);
    } else {
        const int per_label =
            static_cast<int>(RoundHalfEven(static_cast<double>(rows) / kAutoLabelRows).value_or(1));
        chart.SetAutoLabels(false);
        chart.SetCategoriesPerLabel(per_label);
        chart.SetCategoriesPerTick(per_label);
    }

    if (sorted) {
        std::vector<std::string>& list4 = d_->list4;
        list4.clear();
        list4.reserve(static_cast<std::size_t>(rows));
        for (int i = 1; i <= rows; ++i) {
            const FrameRecord& record = session.Record(i);
            list4.push_back(record.Timestamp + ';' + NumberText(record.Values[value_slot]));
        }
        // A sorted list box: ascending without regard to ASCII case, equal items kept in the
        // order they were added.
        std::stable_sort(list4.begin(), list4.end(),
                         [](const std::string& a, const std::string& b) {
                             return CompareIgnoringAsciiCase(a, b) < 0;
                         });
        d_->list4_shown_current = false;

        for (int i = 1; i <= rows; ++i) {
            chart.SetRow(i);
            const std::string_view item = list4[static_cast<std::size_t>(i - 1)];
            const std::size_t first_split = item.find(';');
            const std::string_view stamp = item.substr(0, first_split);
            std::string_view value_text = item.substr(first_split + 1);
            value_text = value_text.substr(0, value_text.find(';'));
            chart.SetRowLabel(ShownText(RowLabelText(stamp)));
            chart.SetData(NumberQText(LeadingNumber(value_text)));
        }
    } else {
        for (int i = 1; i <= rows; ++i) {
            const FrameRecord& record = session.Record(i);
            chart.SetRow(i);
            chart.SetData(NumberQText(record.Values[value_slot]));
            chart.SetRowLabel(ShownText(RowLabelText(record.Timestamp)));
        }
    }
    chart.Refresh();
    return caption;
}

}  // namespace kestrin
