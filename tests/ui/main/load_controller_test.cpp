// The load controller against a fake window: what a load asks the window to show, in order.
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

// Writes every request down as a line of text.
class FakeView final : public kestrin::LoadView {
  public:
    QWidget* Window() override { return &window; }
    void ResetValueRows() override { calls << "reset rows"; }
    void ClearHiddenText() override { calls << "clear hidden text"; }
    void ShowInputList(const QStringList& paths) override {
        calls << "inputs " + NamesOf(paths).join(',');
    }
    void SetStatusText(const QString& text) override { calls << "status " + Name(text); }
    void SetCounterText(const QString& text) override { calls << "counter " + text; }
    void SetBrowserMaximum(int maximum) override {
        calls << QStringLiteral("maximum %1").arg(maximum);
    }
    void FollowNewFrames(int maximum) override {
        calls << QStringLiteral("follow %1").arg(maximum);
    }
    void ShowFrameCounter() override { calls << "show counter"; }
    void ShowFrame(int n) override { calls << QStringLiteral("frame %1").arg(n); }
    void PlotSelectedValue(int value_index) override {
        charted = value_index;
        calls << QStringLiteral("chart %1").arg(value_index);
    }
    int ChartedValue() const override { return charted; }
    void ShowTypeSummary(const QString&) override { calls << "summary"; }
    void ShowTimeSpan(const QString&) override { calls << "time span"; }
    void ShowReportCount(const QString& text) override { last_count = text; }
    void ReportRowInserting(std::size_t) override { ++rows_inserting; }
    void ReportRowInserted(std::size_t) override { ++rows_inserted; }
    void RefreshDump() override {}
    void ShowArchiveFailure(const kestrin::ArchiveError& error) override {
        calls << "archive failed " + QString::fromStdString(error.reason);
    }
    void ShowLinkState(const std::optional<QString>&) override {}

    // The calls from the first with `prefix` on, without the repeated per-beacon ones.
    QStringList From(const QString& prefix) const {
        QStringList from;
        bool started = false;
        for (const QString& call : calls) {
            started = started || call.startsWith(prefix);
            if (started && !call.startsWith("counter ")) from << call;
        }
        return from;
    }

    QWidget window;
    QStringList calls;
    QString last_count;
    int charted = 0;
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
        load_->SetMessageShower([this](const QString& text) { view_->calls << "message " + text; });
    }

    void aLoadShowsEachFileAndRefreshesAfterIt() {
        const QString b = Beacons(*folder_, "B.kss", 3);
        const QString a = Beacons(*folder_, "a.kss", 2);
        chosen_ = QStringList{b, a};
        load_->OpenKissFiles();

        // Reset, the paths in order without regard to case, then per file its status and
        // the refresh: browser range, counter, frame 1 and value 0.
        const QStringList expected{"reset rows", "inputs a.kss,B.kss", "status a.kss", "summary",
                                   "time span",  "maximum 2",          "show counter", "frame 1",
                                   "chart 0",    "status B.kss",       "summary",      "time span",
                                   "maximum 5",  "show counter",       "frame 1",      "chart 0"};
        QCOMPARE(view_->From("reset rows"), expected);
        QCOMPARE(view_->last_count, QStringLiteral("5 | 5"));
        QCOMPARE(view_->rows_inserting, 5);
        QCOMPARE(view_->rows_inserted, 5);
        QCOMPARE(session_->store().FrameCount(), 5);
        QCOMPARE(load_->CurrentFile(), b);
    }

    void aCancelShowsNothing() {
        chosen_ = std::nullopt;
        load_->OpenTextLogs();
        QVERIFY(view_->calls.isEmpty());
    }

    void failuresAndEmptyFilesAreSaid() {
        const QString empty = Beacons(*folder_, "empty.kss", 0);
        const QString missing = folder_->filePath("missing.kss");
        chosen_ = QStringList{empty, missing};
        load_->OpenKissFiles();
        QVERIFY(view_->calls.contains("status empty.kss: no beacons found"));
        QCOMPARE(view_->calls.back(),
                 "status missing.kss: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
        // The failing file's refresh came before its message.
        QCOMPARE(view_->From("status missing.kss").mid(1, 5),
                 (QStringList{"summary", "time span", "maximum 0", "show counter", "frame 1"}));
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
