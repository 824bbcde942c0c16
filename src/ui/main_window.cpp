#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <utility>

#include "model/numbers.h"
#include "output/settings.h"
#include "session/archived_reports.h"
#include "ui/adsb_panel.h"
#include "ui/dump_view.h"
#include "ui/history_window.h"
#include "ui/info_window.h"
#include "ui/link_panel.h"
#include "ui/live_link.h"
#include "ui/load_controller.h"
#include "ui/map_view.h"
#include "ui/map_window.h"
#include "ui/qt_text.h"
#include "ui/report_commands.h"
#include "ui/share_dialog.h"
#include "ui/snapshot.h"
#include "ui/twips.h"
#include "ui/value_chart.h"
#include "ui/window_style.h"

// Resources of a static library must be registered by name, outside any namespace.
static void InitWindowResources() {
    Q_INIT_RESOURCE(window);
}

namespace kestrin {

namespace {

// A control of the layout: created on `parent`, named and placed from twips.
template <typename Widget, typename... Args>
Widget* Place(QWidget* parent, const char* name, TwipsRect place, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(ToPixels(place));
    return widget;
}

// The layout places a tab's controls relative to the tab container, tab strip included,
// while Qt puts a tab's page below the strip. This surface lies on the page shifted back by
// the page's offset, so the controls on it keep the layout's coordinates.
class TabSurface : public QWidget {
  public:
    TabSurface(QTabWidget* tabs, QWidget* page) : QWidget(page), tabs_(tabs) {
        resize(tabs->size());
        page->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show) {
            move(-parentWidget()->mapTo(tabs_, QPoint(0, 0)));
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    QTabWidget* tabs_;
};

// A text longer than its field shows its beginning, not its end.
void ShowFieldText(QLineEdit* field, const QString& text) {
    field->setText(text);
    field->setCursorPosition(0);
}

QPlainTextEdit* MultiLine(QPlainTextEdit* edit, Qt::ScrollBarPolicy vertical,
                          Qt::ScrollBarPolicy horizontal) {
    edit->setVerticalScrollBarPolicy(vertical);
    edit->setHorizontalScrollBarPolicy(horizontal);
    // Without a horizontal scroll bar long lines wrap, as in any multi-line field.
    edit->setLineWrapMode(horizontal == Qt::ScrollBarAlwaysOn ? QPlainTextEdit::NoWrap
                                                              : QPlainTextEdit::WidgetWidth);
    return edit;
}

constexpr TwipsRect kClientArea{0, 0, 11235, 12675};

const char* const kCaption = "KESTRIN Telemetry Decoder (VELDAR)";

// Room the window manager's title bar and border take around the window before it is shown.
constexpr int kWindowFrameAllowancePx = 40;

// The frame browser's scroll bar also moves with the keys: arrows by one frame, Page Up and
// Page Down by ten, Home and End to the first and last. Its trough keeps the page step of
// one frame, so the keys cannot use the page step.
class FrameScrollBar : public QScrollBar {
  public:
    using QScrollBar::QScrollBar;
    static constexpr int kFramesPerPage = 10;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up:
                setValue(value() - 1);
                break;
            case Qt::Key_Right:
            case Qt::Key_Down:
                setValue(value() + 1);
                break;
            case Qt::Key_PageUp:
                setValue(value() - kFramesPerPage);
                break;
            case Qt::Key_PageDown:
                setValue(value() + kFramesPerPage);
                break;
            case Qt::Key_Home:
                setValue(minimum());
                break;
            case Qt::Key_End:
                setValue(maximum());
                break;
            default:
                QScrollBar::keyPressEvent(event);
                return;
        }
        event->accept();
    }
};

constexpr const char* kColumnHeader =
    "Time                  ICAO      Latitude     Longitude    Alt    Aircraft";

}  // namespace

namespace {

// Beside the program, or in the user's folders for the installed one; the documents and
// pictures folders are the ones the user's desktop names.
FileLocations LocateProgramFiles(const QString& program_folder) {
    LocationInputs inputs;
    inputs.program_folder = ToFileSystemPath(program_folder);
    inputs.layout = DetectLayout(inputs.program_folder);
    inputs.installed_data_folder = InstalledDataFolder(inputs.program_folder);
    inputs.environment = CurrentEnvironment();
    inputs.documents_folder =
        ToFileSystemPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    inputs.pictures_folder =
        ToFileSystemPath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    return LocateFiles(inputs);
}

Session StartSession(const FileLocations& locations) {
    return Session(LoadAircraftRegister(locations.register_path), ReadSettingsAt(locations));
}

}  // namespace

MainWindow::MainWindow(const QString& program_folder, QWidget* parent, quint16 listener_port)
    : QMainWindow(parent),
      locations_(LocateProgramFiles(program_folder)),
      session_(StartSession(locations_)) {
    InitWindowResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(QIcon(QStringLiteral(":/window/kestrin.png")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(SansFont(8.25));
    SetPaletteColour(this, QPalette::Window, kWindowGrey);

    ui_.client = new QWidget(this);
    ui_.client->setObjectName(QStringLiteral("client"));
    ui_.client->setFixedSize(ToPixels(kClientArea).size());
    setCentralWidget(ui_.client);
    // Fixed border: the window is exactly the menu bar over the client area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    BuildMenus();
    BuildTabs();
    BuildChartFrame();
    BuildBottomBar();
    BuildControlsBeyondView();
    ConnectBrowserAndSelection();

    // Start-up sequence: the register and the settings were read with the session.
    SetValueCaptions(ui_.rows);
    ui_.Command1->setVisible(session_.settings().show_snapshot_button);
    ui_.Picture2->setVisible(false);
    KeepSnapshotBufferOverClientArea();
    ConnectCommands(listener_port);
    // The session took each wrong setting's default; the user learns which, and where.
    const std::string settings_notice =
        SettingsNotice(CheckSettingsAt(locations_).problems, SettingsFilePath(locations_));
    if (!settings_notice.empty()) SetStatusText(FromFileSystemPath(settings_notice));
    OpenArchive();
}

void MainWindow::OpenArchive() {
    const Settings& settings = session_.settings();
    if (!settings.archive_on) return;
    ArchiveResult<std::unique_ptr<Archive>> opened =
        Archive::Open(ArchivePath(locations_, settings), OpenMode::ReadWrite);
    if (!opened) {
        ShowArchiveFailure(opened.Error());
        return;
    }
    archive_ = std::move(*opened);
    archive_writer_ = std::make_unique<ArchiveWriter>(*archive_);
    session_.SetArchive(archive_writer_.get());
    live_->SetArchive(archive_.get());
    ui_.MnuHistory->setEnabled(true);
}

// Beacons still held by the writer belong in what is read back, and in the file at the end.
void MainWindow::FlushArchive() {
    if (!archive_writer_) return;
    if (std::optional<ArchiveError> error = archive_writer_->Flush()) ShowArchiveFailure(*error);
}

void MainWindow::ShowArchiveFailure(const ArchiveError& error) {
    // Once: the loads go on without the archive, and the status line is the user's.
    if (archive_failure_told_) return;
    archive_failure_told_ = true;
    SetStatusText(FromFileSystemPath(error.Message()) +
                  QStringLiteral("; beacons are not archived"));
}

void MainWindow::ConnectCommands(quint16 listener_port) {
    const auto show_status = [this](const QString& text) { SetStatusText(text); };
    adsb_ = new AdsbPanel(
        {ui_.List2, ui_.Command2, ui_.Picture1, ui_.Command3, ui_.Text6, ui_.Text7},
        session_.reports(), FromFileSystemPath(locations_.export_folder), show_status, this);
    dump_ = new DumpView(session_.store(), ui_.Text8, ui_.SSTab1);
    load_ = new LoadController(session_, *this, this);
    snapshot_ = new Snapshot(
        {ui_.client, ui_.Picture2, {ui_.Check1, ui_.Command1, ui_.HScroll1}},
        session_.settings().image_path, [this] { return CurrentFile(); }, show_status, this);
    // The installed program's pictures folder is made for the first snapshot; a folder the
    // user named is the user's to make.
    snapshot_->SetFolderToMake(locations_.snapshot_folder + "/" == session_.settings().image_path
                                   ? std::optional<std::string>(locations_.snapshot_folder)
                                   : std::nullopt);
    link_ = new LinkPanel({ui_.Check5, ui_.Timer1, ui_.Label10, ui_.Shape2, ui_.Text10},
                          listener_port, this);
    live_ = new LiveLink(session_, *load_, *this, SettingsPath(),
                         FromFileSystemPath(locations_.recordings_folder), this);

    connect(ui_.MnuOpenKissFile, &QAction::triggered, load_, &LoadController::OpenKissFiles);
    connect(ui_.MenuFileOpen, &QAction::triggered, load_, &LoadController::OpenTextLogs);
    connect(ui_.WriteTLMFile, &QAction::triggered, this, [this] {
        SetStatusText(WriteTlmReport(session_.store(), shown_frame_, CurrentFile()));
    });
    connect(ui_.WriteCSVFile, &QAction::triggered, this,
            [this] { SetStatusText(WriteCsvReport(session_.store(), CurrentFile())); });
    connect(ui_.Command1, &QPushButton::clicked, snapshot_, &Snapshot::TakeSnapshot);
    connect(ui_.MnuConnectTnc, &QAction::triggered, live_, &LiveLink::ConnectToTnc);
    connect(ui_.MnuDisconnectTnc, &QAction::triggered, live_, &LiveLink::Disconnect);
    connect(ui_.MnuShare, &QAction::triggered, this, &MainWindow::EditSharing);
    connect(ui_.MnuMap, &QAction::triggered, this, &MainWindow::ShowMap);
    connect(ui_.MnuHistory, &QAction::triggered, this, &MainWindow::ShowHistory);
    // A report chosen in the ADS-B tab's list is shown on the map, when the map is open.
    connect(ui_.List2->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!map_window_ || !current.isValid()) return;
                const auto row = static_cast<std::size_t>(current.row());
                if (row < session_.reports().size()) {
                    map_window_->HighlightReportAt(session_.reports().InsertionIndex(row));
                }
            });
    setAcceptDrops(true);
}

QString MainWindow::SettingsPath() const {
    return FromFileSystemPath(locations_.settings_folder) + "/" +
           QString::fromLatin1(kSettingsFileName);
}

QString MainWindow::CurrentFile() const {
    return load_->CurrentFile();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool files =
        !urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (files) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
    event->acceptProposedAction();
    // The load lets events run; start it once the drop itself is over.
    QTimer::singleShot(0, load_, [load = load_, paths] { load->LoadPaths(paths); });
}

MainWindow::~MainWindow() {
    // The about window has no owner, so nothing else would delete it.
    delete info_.data();
    // The children that use the session and the archive go before them: a live link writes
    // its last beacons out as it ends.
    delete map_window_.data();
    delete history_window_.data();
    delete live_;
    live_ = nullptr;
}

void MainWindow::BuildMenus() {
    QMenuBar* bar = menuBar();

    ui_.MnuFile = bar->addMenu(QStringLiteral("File"));
    ui_.MnuFile->setObjectName(QStringLiteral("MnuFile"));
    ui_.MnuOpenKissFile = ui_.MnuFile->addAction(QStringLiteral("Open KISS File"));
    ui_.MnuOpenKissFile->setObjectName(QStringLiteral("MnuOpenKissFile"));
    ui_.MenuFileOpen = ui_.MnuFile->addAction(QStringLiteral("Open Text File"));
    ui_.MenuFileOpen->setObjectName(QStringLiteral("MenuFileOpen"));
    // The live link from a TNC: not one of the original commands, so it sits apart.
    ui_.MnuFile->addSeparator();
    ui_.MnuConnectTnc = ui_.MnuFile->addAction(QStringLiteral("Connect to TNC..."));
    ui_.MnuConnectTnc->setObjectName(QStringLiteral("MnuConnectTnc"));
    ui_.MnuDisconnectTnc = ui_.MnuFile->addAction(QStringLiteral("Disconnect"));
    ui_.MnuDisconnectTnc->setObjectName(QStringLiteral("MnuDisconnectTnc"));
    ui_.MnuDisconnectTnc->setEnabled(false);  // until a link runs
    ui_.MnuShare = ui_.MnuFile->addAction(QStringLiteral("Share beacons..."));
    ui_.MnuShare->setObjectName(QStringLiteral("MnuShare"));
    ui_.MnuFile->addSeparator();
    ui_.MnuMap = ui_.MnuFile->addAction(QStringLiteral("Map..."));
    ui_.MnuMap->setObjectName(QStringLiteral("MnuMap"));
    ui_.MnuHistory = ui_.MnuFile->addAction(QStringLiteral("History..."));
    ui_.MnuHistory->setObjectName(QStringLiteral("MnuHistory"));
    ui_.MnuHistory->setEnabled(false);  // until the archive is open
    ui_.MnuFile->addSeparator();
    ui_.MenuFileExit = ui_.MnuFile->addAction(QStringLiteral("Exit"));
    ui_.MenuFileExit->setObjectName(QStringLiteral("MenuFileExit"));

    ui_.MnuSettings = bar->addMenu(QStringLiteral("TLM File"));
    ui_.MnuSettings->setObjectName(QStringLiteral("MnuSettings"));
    ui_.WriteCSVFile = ui_.MnuSettings->addAction(QStringLiteral("Write CSV File"));
    ui_.WriteCSVFile->setObjectName(QStringLiteral("WriteCSVFile"));
    ui_.WriteTLMFile = ui_.MnuSettings->addAction(QStringLiteral("Write TLM File"));
    ui_.WriteTLMFile->setObjectName(QStringLiteral("WriteTLMFile"));
    // The report writers are kept but never offered.
    ui_.MnuSettings->setEnabled(false);

    ui_.MnuInfo = bar->addAction(QStringLiteral("Info"));
    ui_.MnuInfo->setObjectName(QStringLiteral("MnuInfo"));

    connect(ui_.MenuFileExit, &QAction::triggered, this, &QWidget::close);
    connect(ui_.MnuInfo, &QAction::triggered, this, &MainWindow::ShowInfo);
}

void MainWindow::BuildTabs() {
    ui_.SSTab1 = Place<QTabWidget>(ui_.client, "SSTab1", {120, 120, 11055, 7695});
    const std::array<QString, 3> captions{QStringLiteral("Telemetry"), QStringLiteral("ADS-B"),
                                          QStringLiteral("Dump")};
    std::array<QWidget*, 3> surfaces{};
    for (std::size_t tab = 0; tab < captions.size(); ++tab) {
        auto* page = new QWidget;
        ui_.SSTab1->addTab(page, captions[tab]);
        surfaces[tab] = new TabSurface(ui_.SSTab1, page);
    }
    BuildTelemetryTab(surfaces[0]);
    BuildAdsbTab(surfaces[1]);
    BuildDumpTab(surfaces[2]);
    ui_.SSTab1->setCurrentIndex(0);
}

void MainWindow::BuildTelemetryTab(QWidget* surface) {
    ui_.frames = BuildGroupFrames(surface);
    ui_.rows = BuildValueRows(ui_.frames);

    // The beacon's two times share the ADSB group's fifth row.
    QGroupBox* adsb = ui_.frames[static_cast<std::size_t>(Group::Adsb)];
    // Texts from files are shown as they are, never as markup.
    ui_.Label4 = Place<QLabel>(adsb, "Label4", {3840, 1200, 2535, 255});
    ui_.Label4->setTextFormat(Qt::PlainText);
    ui_.Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui_.Label4->setFont(SansFont(9.75, true));
    ui_.Label2 = Place<QLabel>(adsb, "Label2", {7560, 1200, 615, 255}, QStringLiteral("Time"));
    ui_.Label2->setFont(SansFont(8.25));
    ui_.Text5 = Place<QLineEdit>(adsb, "Text5", {8280, 1200, 1815, 285});
    ui_.Text5->setAlignment(Qt::AlignRight);
    ui_.Text5->setFont(SansFont(8.25));
}

void MainWindow::BuildAdsbTab(QWidget* surface) {
    // The world map's surface sits in this slot.
    ui_.Picture1Slot = Place<QWidget>(surface, "Picture1Slot", {120, 360, 10845, 5760});
    auto* slot_layout = new QVBoxLayout(ui_.Picture1Slot);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    ui_.Picture1 = new MapView;
    slot_layout->addWidget(ui_.Picture1);

    ui_.Label8 = Place<QLabel>(surface, "Label8", {5400, 6120, 4815, 255});
    ui_.Label8->setTextFormat(Qt::PlainText);
    ui_.Command2 =
        Place<QPushButton>(surface, "Command2", {10320, 6240, 615, 255}, QStringLiteral("all"));
    ui_.Label6 = Place<QLabel>(surface, "Label6", {120, 6360, 9855, 255},
                               QString::fromLatin1(kColumnHeader));
    ui_.Label6->setFont(MonoFont(8.25));
    SetPaletteColour(ui_.Label6, QPalette::WindowText, kDimText);

    ui_.List2 = Place<QListView>(surface, "List2", {120, 6600, 10815, 900});
    ui_.List2->setUniformItemSizes(true);
    ui_.List2->setFont(MonoFont(8.25));
}

void MainWindow::BuildDumpTab(QWidget* surface) {
    ui_.Text9 = MultiLine(Place<QPlainTextEdit>(surface, "Text9", {120, 480, 10815, 855}),
                          Qt::ScrollBarAlwaysOff, Qt::ScrollBarAlwaysOff);
    ui_.Text9->setFont(MonoFont(8.25));
    // Tab moves on to the next control instead of being typed into the summary.
    ui_.Text9->setTabChangesFocus(true);
    // Vertical scroll bar only, long lines wrapped; read-only.
    ui_.Text8 = Place<DumpTextView>(surface, "Text8", {120, 1440, 10815, 6135},
                                    session_.store().DumpText());
    ui_.Text8->setFont(MonoFont(8.25));
}

void MainWindow::BuildChartFrame() {
    ui_.Frame1 = Place<QGroupBox>(ui_.client, "Frame1", {120, 7920, 11055, 4215});
    SetFrameCaptionFont(ui_.Frame1, SansFont(9.75, true));

    ui_.MSChart1 = Place<ValueChart>(ui_.Frame1, "MSChart1", {120, 240, 10695, 3855});
    ui_.MSChart1->setToolTip(QStringLiteral("graphical value"));
    // Created after the chart, so they lie over its lower right corner.
    ui_.Check2 =
        Place<QCheckBox>(ui_.Frame1, "Check2", {9240, 3840, 975, 255}, QStringLiteral("sort data"));
    ui_.Check1 =
        Place<QCheckBox>(ui_.Frame1, "Check1", {10320, 3840, 375, 255}, QStringLiteral("B"));
    for (QWidget* control : {static_cast<QWidget*>(ui_.MSChart1), static_cast<QWidget*>(ui_.Check2),
                             static_cast<QWidget*>(ui_.Check1)}) {
        control->setFont(SansFont(8.25));
    }
    // They cover the chart, so they paint their own grey; a narrow gap before the caption
    // keeps "B" whole within its 25 pixels.
    for (QCheckBox* box : {ui_.Check2, ui_.Check1}) {
        box->setStyleSheet(
            QStringLiteral("QCheckBox { spacing: 2px; background-color: rgb(240, 240, 240); }"));
        box->setChecked(true);
    }
}

void MainWindow::BuildBottomBar() {
    ui_.Command1 =
        Place<QPushButton>(ui_.client, "Command1", {120, 12240, 495, 315}, QStringLiteral("S"));

    ui_.Text4 = Place<QLineEdit>(ui_.client, "Text4", {720, 12240, 7695, 285});
    ui_.Text4->setReadOnly(true);
    ui_.Text4->setFrame(false);
    SetPaletteColour(ui_.Text4, QPalette::Base, kWindowGrey);
    SetPaletteColour(ui_.Text4, QPalette::Text, kDimText);

    ui_.Text2 = Place<QLineEdit>(ui_.client, "Text2", {8520, 12240, 1215, 285});
    ui_.Text2->setReadOnly(true);
    ui_.Text2->setFrame(false);
    ui_.Text2->setAlignment(Qt::AlignRight);
    SetPaletteColour(ui_.Text2, QPalette::Base, kWindowGrey);

    ui_.HScroll1 =
        Place<FrameScrollBar>(ui_.client, "HScroll1", {9840, 12240, 1335, 375}, Qt::Horizontal);
    ui_.HScroll1->setMinimum(1);
    ui_.HScroll1->setValue(1);
    ui_.HScroll1->setSingleStep(1);
    ui_.HScroll1->setPageStep(1);
    ui_.HScroll1->setFocusPolicy(Qt::StrongFocus);
    SetBrowserMaximum(0);  // nothing to browse before the first load
}

void MainWindow::BuildControlsBeyondView() {
    QWidget* client = ui_.client;
    ui_.Label3 = Place<QLabel>(client, "Label3", {11640, 1080, 255, 255}, QStringLiteral("Lat"));
    ui_.Label5 = Place<QLabel>(client, "Label5", {12600, 1080, 495, 255}, QStringLiteral("Long"));
    ui_.Text6 = Place<QLineEdit>(client, "Text6", {11640, 1440, 735, 285});
    ui_.Text7 = Place<QLineEdit>(client, "Text7", {12600, 1440, 735, 285});
    ui_.Command3 =
        Place<QPushButton>(client, "Command3", {11640, 2040, 975, 495}, QStringLiteral("Command3"));
    ui_.Label9 = Place<QLabel>(client, "Label9", {11640, 2880, 975, 255}, QStringLiteral("Label9"));
    ui_.Label9->setTextFormat(Qt::PlainText);
    ui_.List3 = Place<QListWidget>(client, "List3", {14640, 1080, 1575, 450});
    // The load commands put the paths in order without regard to case; Qt's own sorting would not.
    ui_.List3->setSortingEnabled(false);
    ui_.Picture2 = Place<QLabel>(client, "Picture2", {14640, 2640, 1095, 615});
    ui_.Text3 = MultiLine(Place<QPlainTextEdit>(client, "Text3", {14280, 9840, 3135, 3735}),
                          Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    ui_.Text3->setFont(MonoFont(8.25));
    ui_.Check5 =
        Place<QCheckBox>(client, "Check5", {14640, 4680, 1215, 255}, QStringLiteral("TCP server"));
    ui_.Shape2 = Place<QFrame>(client, "Shape2", {15960, 4740, 255, 135});
    ui_.Shape2->setAutoFillBackground(true);
    SetPaletteColour(ui_.Shape2, QPalette::Window, QColor(192, 192, 192));
    ui_.Label10 =
        Place<QLabel>(client, "Label10", {14640, 5040, 2775, 255}, QStringLiteral("Label10"));
    ui_.Label10->setTextFormat(Qt::PlainText);
    ui_.Text10 = MultiLine(Place<QPlainTextEdit>(client, "Text10", {11880, 5520, 5295, 3135}),
                           Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    // Nobody can see these controls, so the keyboard must never reach them: Tab would lose
    // the focus out of sight, and Space on Check5 would open the listener unnoticed.
    for (QWidget* unseen : {static_cast<QWidget*>(ui_.Text6), static_cast<QWidget*>(ui_.Text7),
                            static_cast<QWidget*>(ui_.Command3), static_cast<QWidget*>(ui_.List3),
                            static_cast<QWidget*>(ui_.Text3), static_cast<QWidget*>(ui_.Check5),
                            static_cast<QWidget*>(ui_.Text10)}) {
        unseen->setFocusPolicy(Qt::NoFocus);
    }

    ui_.Timer1 = new QTimer(this);
    ui_.Timer1->setObjectName(QStringLiteral("Timer1"));
    ui_.Timer1->setInterval(1000);
    ui_.Timer1->start();
}

void MainWindow::ConnectBrowserAndSelection() {
    // Only completed moves count: a drag shows nothing until the thumb is released.
    connect(ui_.HScroll1, &QScrollBar::valueChanged, this, [this] {
        if (!ui_.HScroll1->isSliderDown()) ShowBrowsedFrame();
    });
    connect(ui_.HScroll1, &QScrollBar::sliderReleased, this, &MainWindow::ShowBrowsedFrame);

    // The selectors lie in five frames but form one exclusive group.
    auto* selectors = new QButtonGroup(this);
    selectors->setObjectName(QStringLiteral("Option1"));
    selectors->setExclusive(true);
    for (int i = 0; i < kValueCount; ++i) {
        selectors->addButton(ui_.rows[static_cast<std::size_t>(i)].Option1, i);
    }
    ui_.rows[0].Option1->setChecked(true);
    connect(selectors, &QButtonGroup::idClicked, this, &MainWindow::ChooseValue);

    const auto replot = [this] { PlotSelectedValue(selected_value_); };
    connect(ui_.Check1, &QCheckBox::clicked, this, replot);
    connect(ui_.Check2, &QCheckBox::clicked, this, replot);
}

void MainWindow::ResetValueRows() {
    SetValueCaptions(ui_.rows);
    for (const ValueRow& row : ui_.rows) row.Text1->clear();
}

void MainWindow::ClearHiddenText() {
    ui_.Text3->clear();
}

void MainWindow::ShowInputList(const QStringList& paths) {
    ui_.List3->clear();
    ui_.List3->addItems(paths);
}

void MainWindow::ShowTypeSummary(const QString& text) {
    ui_.Text9->setPlainText(text);
}

void MainWindow::ShowTimeSpan(const QString& text) {
    ui_.Label8->setText(text);
}

void MainWindow::ShowReportCount(const QString& text) {
    ui_.Label9->setText(text);
}

void MainWindow::ReportRowInserting(std::size_t position) {
    adsb_->BeginInsertRow(position);
}

void MainWindow::ReportRowInserted(std::size_t position) {
    adsb_->EndInsertRow();
    if (map_window_) {
        map_window_->AddReports(std::span(&session_.reports().Report(position), 1));
    }
}

void MainWindow::RefreshDump() {
    dump_->Refresh();
}

void MainWindow::SetBrowserMaximum(int maximum) {
    browser_maximum_ = std::clamp(maximum, 0, kMaxFrames);
    // The scroll bar cannot go below its minimum; an empty store still sits at position 1.
    ui_.HScroll1->setMaximum(std::max(1, browser_maximum_));
    ui_.HScroll1->setEnabled(browser_maximum_ > 0);
}

void MainWindow::FollowNewFrames(int maximum) {
    const bool on_newest = BrowserPosition() >= browser_maximum_;
    SetBrowserMaximum(maximum);
    if (on_newest && !ui_.HScroll1->isSliderDown() && BrowserPosition() != browser_maximum_ &&
        browser_maximum_ > 0) {
        ui_.HScroll1->setValue(browser_maximum_);  // shows the frame and its counter
    } else {
        ShowFrameCounter();
    }
}

int MainWindow::BrowserPosition() const {
    return ui_.HScroll1->value();
}

void MainWindow::ShowFrame(int n) {
    if (n < 1 || n > session_.store().StoredFrameCount()) {
        // No record: empty fields, not the zeros of a beacon that never came.
        shown_frame_ = 0;
        for (const ValueRow& row : ui_.rows) row.Text1->clear();
        ui_.Label4->clear();
        ui_.Text5->clear();
        return;
    }
    shown_frame_ = n;
    const FrameRecord& record = session_.store().Record(n);
    for (int i = 0; i < kValueCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        ShowFieldText(ui_.rows[index].Text1, ToQString(ValueText(i, record.Values[index])));
    }
    ui_.Label4->setText(ToQString(record.Timestamp));
    ShowFieldText(ui_.Text5, ToQString(record.PositionTime));
}

QString MainWindow::FrameCounterText() const {
    const int position = browser_maximum_ > 0 ? BrowserPosition() : 0;
    return QStringLiteral("#%1 / %2").arg(position).arg(browser_maximum_);
}

void MainWindow::ShowFrameCounter() {
    SetCounterText(FrameCounterText());
}

void MainWindow::SetCounterText(const QString& text) {
    ui_.Text2->setText(text);
}

void MainWindow::SetStatusText(const QString& text) {
    ui_.Text4->setText(text);
}

void MainWindow::PlotSelectedValue(int value_index) {
    charted_value_ = value_index;
    ui_.Frame1->setTitle(ui_.MSChart1->PlotSelectedValue(
        session_.store(), value_index, ui_.Check1->isChecked(), ui_.Check2->isChecked()));
}

void MainWindow::FitToScreen(const QSize& available) {
    const QSize natural = sizeHint();
    const bool fits = natural.width() + kWindowFrameAllowancePx <= available.width() &&
                      natural.height() + kWindowFrameAllowancePx <= available.height();
    if (fits || client_scroll_ != nullptr) return;

    // The layout stays exactly as it is; only the part in view is chosen by scrolling.
    client_scroll_ = new QScrollArea;
    client_scroll_->setObjectName(QStringLiteral("clientScroll"));
    client_scroll_->setFrameShape(QFrame::NoFrame);
    client_scroll_->setWidget(takeCentralWidget());
    setCentralWidget(client_scroll_);
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    const int scroll_bar_px = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize largest = natural + QSize(scroll_bar_px, scroll_bar_px);
    setMaximumSize(largest);
    setMinimumSize(320, 240);
    resize(std::min(largest.width(), available.width() - kWindowFrameAllowancePx),
           std::min(largest.height(), available.height() - kWindowFrameAllowancePx));
}

void MainWindow::ShowLinkState(const std::optional<QString>& state) {
    const QString caption = QString::fromLatin1(kCaption);
    setWindowTitle(state ? caption + QStringLiteral(" - ") + *state : caption);
    ui_.MnuConnectTnc->setEnabled(!state);
    ui_.MnuDisconnectTnc->setEnabled(state.has_value());
}

void MainWindow::ShowBrowsedFrame() {
    ShowFrameCounter();
    ShowFrame(BrowserPosition());
}

void MainWindow::ChooseValue(int value_index) {
    selected_value_ = value_index;
    for (int i = 0; i < kValueCount; ++i) {
        SetPaletteColour(ui_.rows[static_cast<std::size_t>(i)].Text1, QPalette::Base,
                         i == value_index ? kSelectedField : kPlainField);
    }
    PlotSelectedValue(value_index);
}

void MainWindow::EditSharing() {
    ShareDialog dialog(session_.settings(), SettingsPath(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    session_.SetSettings(dialog.Values());
    live_->SharingChanged();
}

void MainWindow::ShowInfo() {
    if (!info_) {
        info_ = new InfoWindow;
        info_->move(geometry().center() - info_->rect().center());
    }
    info_->show();
    info_->raise();
    info_->activateWindow();
}

InfoWindow* MainWindow::Info() const {
    return info_;
}

void MainWindow::ShowMap() {
    if (!map_window_) {
        map_window_ = new MapWindow(session_.aircraft_register(), this);
        map_window_->SetReports(session_.reports().Reports());
        if (archive_) {
            map_window_->SetRangeSource([this](std::optional<std::int64_t> from_s,
                                               std::optional<std::int64_t> to_s) {
                FlushArchive();
                // A long range takes a moment to read; the pointer says so.
                QApplication::setOverrideCursor(Qt::WaitCursor);
                std::optional<ArchiveError> error;
                std::vector<AircraftReport> reports =
                    ArchivedReports(*archive_, {from_s, to_s}, session_.aircraft_register(), error);
                QApplication::restoreOverrideCursor();
                if (error) ShowArchiveFailure(*error);
                return reports;
            });
        }
    }
    map_window_->show();
    map_window_->raise();
    map_window_->activateWindow();
}

MapWindow* MainWindow::Map() const {
    return map_window_;
}

void MainWindow::ShowHistory() {
    if (!archive_) return;
    if (!history_window_) {
        history_window_ = new HistoryWindow(*archive_, this);
        connect(history_window_, &HistoryWindow::LoadRangeRequested, this,
                [this](std::optional<qint64> from_s, std::optional<qint64> to_s) {
                    FlushArchive();
                    load_->LoadArchiveRange(*archive_, {from_s, to_s});
                });
    }
    history_window_->show();
    history_window_->raise();
    history_window_->activateWindow();
}

HistoryWindow* MainWindow::History() const {
    return history_window_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    load_->Abort();       // a running load ends at its next beacon
    live_->Disconnect();  // its recording and its beacons written out
    FlushArchive();
    if (info_) info_->close();
    if (map_window_) map_window_->close();
    if (history_window_) history_window_->close();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    KeepSnapshotBufferOverClientArea();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    KeepSnapshotBufferOverClientArea();
}

// The snapshot copies the client area into Picture2, so it must cover exactly that area.
void MainWindow::KeepSnapshotBufferOverClientArea() {
    ui_.Picture2->setGeometry(QRect(QPoint(0, 0), ui_.client->size()));
}

}  // namespace kestrin
