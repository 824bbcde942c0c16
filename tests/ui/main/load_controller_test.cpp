// The load controller against a fake window: what a load leaves the window showing.
#include "ui/main/load_controller.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "capture_builder.h"
#include "support/qt_files.h"
#include "ui/main/load_view.h"

using kestrin::InputFormat;
using kestrin::LoadController;

namespace {

// Keeps what the window would show, as the window does: the last text of each field, and
// the statuses and browser ranges one after the other as a user would have seen them go by.
class FakeView final : public kestrin::LoadView {
  public:
    QWidget* Window() override { return &window; }
    void ResetValueRows() override {
        ++resets;
        frame = 0;
    }
    void ClearHiddenText() override {}
    void ShowInputList(const QStringList& paths) override { inputs = NamesOf(paths); }
    void SetStatusText(const QString& text) override {
        statuses << Name(text);
        ++asked;
    }
    void SetCounterText(const QString& text) override {
        counter = text;
        ++asked;
    }
    void SetBrowserMaximum(int maximum) override {
        maxima << maximum;
        ++asked;
    }
    void FollowNewFrames(int maximum) override { maxima << maximum; }
    void ShowFrameCounter() override { counter_shown = true; }
    void ShowFrame(int n) override { frame = n; }
    void PlotSelectedValue(int value_index) override {
        charted = value_index;
        ++plots;
    }
    int ChartedValue() const override { return charted; }
    void ShowTypeSummary(const QString& text) override { summary = text; }
    void ShowTimeSpan(const QString& text) override { time_span = text; }
    void ShowReportCount(const QString& text) override { report_count = text; }
    void ReportRowInserting(std::size_t) override { ++rows_inserting; }
    void ReportRowInserted(std::size_t) override { ++rows_inserted; }
    void RefreshDump() override {}
    void ShowArchiveFailure(const kestrin::ArchiveError& error) override {
        statuses << "archive failed " + QString::fromStdString(error.reason);
    }
    void ShowLinkState(const std::optional<QString>&) override {}

    QWidget window;
    int resets = 0;
    int asked = 0;  // any field set at all
    QStringList inputs;
    QStringList statuses;
    QList<int> maxima;
    QString counter;
    bool counter_shown = false;
    int frame = 0;
    int charted = 0;  // the first value until the user chooses one, as in the window
    int plots = 0;
    QString summary;
    QString time_span;
    QString report_count;
    QStringList messages;
    int rows_inserting = 0;
    int rows_inserted = 0;

  private:
    // Paths by their file names, so the expectations stay short.
    static QString Name(const QString& text) {
        return text.contains('/') ? text.section('/', -1) : text;
    }
    static QStringList NamesOf(const QStringList& paths) {
        QStringList names;
        for (const QString& path : paths) names << Name(path);
        return names;
    }
};

QString Beacons(QTemporaryDir& folder, const QString& name, int count) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
        kestrin::capture::BeaconFields fields;
        fields.timestamp_s = 1451606400 + k;
        fields.values[kestrin::kIcaoAddressIndex] = 0x4840D6;
        bytes += kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields));
    }
    const QString path = folder.filePath(name);
    kestrin::testing_support::WriteFile(path, QByteArray::fromStdString(bytes));
    return path;
}

}  // namespace

class LoadControllerTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        view_ = std::make_unique<FakeView>();
        session_ = std::make_unique<kestrin::Session>();
        load_ = std::make_unique<LoadController>(*session_, *view_, nullptr);
        load_->SetFileChooser([this](InputFormat) { return chosen_; });
        load_->SetMessageShower([this](const QString& text) { view_->messages << text; });
    }

    void aLoadShowsEachFileAndRefreshesAfterIt() {
        const QString b = Beacons(*folder_, "B.kss", 3);
        const QString a = Beacons(*folder_, "a.kss", 2);
        chosen_ = QStringList{b, a};
        view_->charted = 7;  // the user's chosen value
        load_->OpenKissFiles();

        // The rows were emptied once, the paths listed in order without regard to case, and
        // each file named while it was read.
        QCOMPARE(view_->resets, 1);
        QCOMPARE(view_->inputs, (QStringList{"a.kss", "B.kss"}));
        QCOMPARE(view_->statuses, (QStringList{"a.kss", "B.kss"}));
        // After each file the browser reached its beacons so far; it ends on all five, the
        // first one shown with the user's value charted again, the counter and the summaries.
        QVERIFY(view_->maxima.contains(2));
        QCOMPARE(view_->maxima.back(), 5);
        QCOMPARE(view_->frame, 1);
        QCOMPARE(view_->charted, 7);
        QCOMPARE(view_->plots, 2);  // after each file
        QVERIFY(view_->counter_shown);
        QVERIFY(!view_->summary.isEmpty());
        QVERIFY(!view_->time_span.isEmpty());
        QCOMPARE(view_->report_count, QStringLiteral("5 | 5"));
        QCOMPARE(view_->rows_inserting, 5);
        QCOMPARE(view_->rows_inserted, 5);
        QCOMPARE(session_->store().FrameCount(), 5);
        QCOMPARE(load_->CurrentFile(), b);
    }

    void aCancelShowsNothing() {
        chosen_ = std::nullopt;
        load_->OpenTextLogs();
        QCOMPARE(view_->resets, 0);
        QCOMPARE(view_->asked, 0);
        QVERIFY(view_->messages.isEmpty());
    }

    void failuresAndEmptyFilesAreSaid() {
        const QString empty = Beacons(*folder_, "empty.kss", 0);
        const QString missing = folder_->filePath("missing.kss");
        chosen_ = QStringList{empty, missing};
        load_->OpenKissFiles();
        QVERIFY(view_->statuses.contains("empty.kss: no beacons found"));
        // The failure is what stays shown, over an empty browser.
        QCOMPARE(view_->statuses.back(),
                 "missing.kss: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(view_->maxima.back(), 0);
        QCOMPARE(view_->frame, 1);
        QCOMPARE(session_->store().FrameCount(), 0);
    }

  private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<FakeView> view_;
    std::unique_ptr<kestrin::Session> session_;
    std::unique_ptr<LoadController> load_;
    std::optional<QStringList> chosen_;
};

QTEST_MAIN(LoadControllerTest)
#include "load_controller_test.moc"
