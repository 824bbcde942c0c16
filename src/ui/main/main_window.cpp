/*
 * Builds the main window's controls by hand in a fixed order (menus, tabs, chart frame, bottom
 * bar, then the unseen controls), and then creates the panels and controllers that share its
 * session: the ADS-B panel, the dump view, the load controller, the snapshot, the link panel and
 * the live link. As the LoadView it takes what loads show (status text, counter, browser maximum,
 * frame fields, report rows) and turns the browser's position into the shown frame and the chart's
 * marker. Every status text passes through Tell, which keeps it in a message list. The map,
 * history, passes, info and message windows are made on first use, and the archive-backed ones
 * read through the archive reader, which exists only once the archive opened. Closing ends the
 * load and the live link and flushes the archive before the application quits.
 */
#include "ui/main/main_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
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
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <utility>

#include "model/numbers.h"
#include "orbit/tle.h"
#include "settings/settings.h"
#include "settings/station_place.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_style.h"
#include "ui/history/history_window.h"
#include "ui/main/adsb_map_view.h"
#include "ui/main/adsb_panel.h"
#include "ui/main/dump_view.h"
#include "ui/main/info_window.h"
#include "ui/main/link_panel.h"
#include "ui/main/live_link.h"
#include "ui/main/load_controller.h"
#include "ui/main/report_commands.h"
#include "ui/main/share_dialog.h"
#include "ui/main/snapshot.h"
#include "ui/main/status_line.h"
#include "ui/main/twips.h"
#include "ui/main/value_chart.h"
#include "ui/map/map_window.h"
#include "ui/passes/orbit_elements.h"
#include "ui/passes/passes_window.h"

// Resources of a static library must be registered by name, outside any namespace.
static void InitWindowResources() {
    // The macro calls a registration function named after the resource file; the constructor runs
    // this before setWindowIcon reads the icon from the ":/window" prefix.
    Q_INIT_RESOURCE(window);
}

namespace kestrin {

namespace {

// A control of the layout: created on `parent` and named; its layout places it.
template <typename Widget, typename... Args>
Widget* Make(QWidget* parent, const char* name, Args&&... args) {
    // The widget's own arguments come first and the parent last, as in QLabel(text, parent) or
    // QScrollBar(orientation, parent).
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    // The object name lets Qt's findChild and style sheets reach the control by that name.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A control beyond the visible width: created on `parent` and placed from twips.
template <typename Widget, typename... Args>
Widget* Place(QWidget* parent, const char* name, TwipsRect place, Args&&... args) {
    auto* widget = Make<Widget>(parent, name, std::forward<Args>(args)...);
    // The geometry is set directly and no layout manages it, so the rectangle stays absolute on
    // its parent.
    widget->setGeometry(ToPixels(place));
    return widget;
}

// The tabs are as high as the Telemetry tab needs: the map and the dump, which would take
// any height, fill that and no more, and the chart below takes what the window has left.
class MainTabs : public QTabWidget {
  public:
    using QTabWidget::QTabWidget;
    // The width stays QTabWidget's own; only the height is replaced by the Telemetry page's.
    QSize sizeHint() const override { return FirstPageHigh(QTabWidget::sizeHint(), false); }
    // The minimum follows the page's minimum hint, so the layout may shrink the tabs that far but
    // no further.
    QSize minimumSizeHint() const override {
        return FirstPageHigh(QTabWidget::minimumSizeHint(), true);
    }

  private:
    // Worked example: a page hinting 400 px under a 24 px tab bar gives 400 + 24 + 2 * 2 = 428 px
    // of height.
    QSize FirstPageHigh(QSize whole, bool minimum) const {
        // Before any tab is added there is no first page, so the base hint is used unchanged.
        if (count() == 0) return whole;
        const QWidget* first = widget(0);
        const int page = minimum ? first->minimumSizeHint().height() : first->sizeHint().height();
        return {whole.width(), page + tabBar()->sizeHint().height() + 2 * kFramePx};
    }
    static constexpr int kFramePx = 2;
};

// A text longer than its field shows its beginning, not its end.
void ShowFieldText(QLineEdit* field, const QString& text) {
    // QLineEdit::setText leaves the cursor at the end, which scrolls a long text to its tail.
    field->setText(text);
    field->setCursorPosition(0);
}

// Returns the same edit so it can wrap a Make or Place call in one expression.
QPlainTextEdit* MultiLine(QPlainTextEdit* edit, Qt::ScrollBarPolicy vertical,
                          Qt::ScrollBarPolicy horizontal) {
    edit->setVerticalScrollBarPolicy(vertical);
    edit->setHorizontalScrollBarPolicy(horizontal);
    // Without a horizontal scroll bar long lines wrap, as in any multi-line field.
    edit->setLineWrapMode(horizontal == Qt::ScrollBarAlwaysOn ? QPlainTextEdit::NoWrap
                                                              : QPlainTextEdit::WidgetWidth);
    return edit;
}

// Also the base of the title that ShowLinkState extends while a link runs.
const char* const kCaption = "KESTRIN Telemetry Decoder (VELDAR)";

// Room the window manager's title bar and border take around the window before it is shown.
constexpr int kWindowFrameAllowancePx = 40;
// The same margin is used between the column's parts; the bottom margin is kept at 2 px.
constexpr int kClientMarginPx = 6;
// The size the window opens at where the screen has room: enough for a readable chart.
constexpr QSize kComfortableSize(1600, 1100);
// Keeps the chart readable when the tabs take most of the window's height.
constexpr int kChartMinimumHeightPx = 110;
// The bottom bar's browser has this fixed width; the status line takes what is left.
constexpr int kBrowserWidthPx = 120;

// The frame browser's scroll bar also moves with the keys: arrows by one frame, Page Up and
// Page Down by ten, Home and End to the first and last. Its trough keeps the page step of
// one frame, so the keys cannot use the page step.
class FrameScrollBar : public QScrollBar {
  public:
    using QScrollBar::QScrollBar;
    // The step of Page Up and Page Down, in frames.
    static constexpr int kFramesPerPage = 10;

  protected:
    // setValue clamps to the scroll bar's range, so Page Up on frame 3 lands on frame 1, and each
    // change emits valueChanged, which shows the frame at once because the slider is not held.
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
                // Other keys keep the scroll bar's own handling and its own accept or ignore.
                QScrollBar::keyPressEvent(event);
                return;
        }
        // Only the keys handled above are accepted, so they do not travel on to the parent.
        event->accept();
    }
};

// Shown in the monospace font above the report list, in the same font as its rows.
constexpr const char* kColumnHeader =
    "Time                  ICAO      Latitude     Longitude    Alt    Aircraft";

}  // namespace

namespace {

// Beside the program, or in the user's folders for the installed one; the documents and
// pictures folders are the ones the user's desktop names.
FileLocations LocateProgramFiles(const QString& program_folder) {
    // The program folder gives the defaults; the two folders are then taken from QStandardPaths
    // before LocateFiles settles every path.
    LocationInputs inputs = ProgramLocationInputs(ToFileSystemPath(program_folder));
    inputs.documents_folder =
        ToFileSystemPath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    inputs.pictures_folder =
        ToFileSystemPath(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    return LocateFiles(inputs);
}

// Reads the aircraft register and the settings once; the constructor's initialiser list calls this
// with locations_, which members get in declaration order, so locations_ must be declared before
// session_.
Session StartSession(const FileLocations& locations) {
    return Session(LoadAircraftRegister(locations.register_path), ReadSettingsAt(locations));
}

}  // namespace

// Delegates with a default Wiring, so only tests or special starts need to supply one.
MainWindow::MainWindow(const QString& program_folder, QWidget* parent, quint16 listener_port)
    : MainWindow(program_folder, parent, listener_port, Wiring{}) {}

// The wiring carries the archive's options, policy and flush delay and the live link's reception
// wiring, each used later in OpenArchive or ConnectCommands.
MainWindow::MainWindow(const QString& program_folder, QWidget* parent, quint16 listener_port,
                       Wiring wiring)
    : QMainWindow(parent),
      locations_(LocateProgramFiles(program_folder)),
      wiring_(std::move(wiring)),
      session_(StartSession(locations_)) {
    // Must come before setWindowIcon, which loads the icon from the registered resources.
    InitWindowResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(QIcon(QStringLiteral(":/window/kestrin.png")));
    // CustomizeWindowHint turns off the platform's default decorations, so only the hints listed
    // here are shown.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(SansFont(8.25));
    SetPaletteColour(this, QPalette::Window, kWindowGrey);

    // Every built control and layout hangs below this central widget.
    ui_.client = new QWidget(this);
    ui_.client->setObjectName(QStringLiteral("client"));
    setCentralWidget(ui_.client);
    // The tabs, the chart frame and the bottom bar, top to bottom; the chart takes what height
    // the window has beyond the others' needs.
    auto* column = new QVBoxLayout(ui_.client);
    // Margins are equal except at the bottom, where the bar sits closer to the window's edge.
    column->setContentsMargins(kClientMarginPx, kClientMarginPx, kClientMarginPx, 2);
    column->setSpacing(kClientMarginPx);

    // The order matters: BuildTabs makes ui_.rows, BuildChartFrame the chart switches, and
    // ConnectBrowserAndSelection needs both, along with the browser from BuildBottomBar.
    BuildMenus();
    BuildTabs();
    BuildChartFrame();
    BuildBottomBar();
    BuildControlsBeyondView();
    column->addWidget(ui_.tabs);
    // Stretch factor 1 gives the chart frame all height the tabs and the bar leave over.
    column->addWidget(ui_.chart_frame, 1);
    column->addLayout(bottom_bar_);
    ConnectBrowserAndSelection();

    // Start-up sequence: the register and the settings were read with the session.
    SetValueCaptions(ui_.rows);
    // The snapshot button's visibility comes from the settings; the buffer stays hidden in any
    // case.
    ui_.snapshot_button->setVisible(session_.settings().show_snapshot_button);
    ui_.snapshot_buffer->setVisible(false);
    // Done once here and again on every show and resize, since the client area's size changes.
    KeepSnapshotBufferOverClientArea();
    // Must follow the build, as every panel is handed ui_ widgets, and precede OpenArchive, which
    // calls live_->SetArchive.
    ConnectCommands(listener_port);
    // The session took each wrong setting's default; the user learns which, and where.
    const std::string settings_file = SettingsFilePath(locations_);
    // Each problem is told on its own, as a warning with the source "settings", so the message
    // list keeps them all while the status line shows the last.
    for (const SettingProblem& problem : CheckSettingsAt(locations_).problems) {
        Tell(MessageLevel::Warning, FromFileSystemPath(SettingsNotice({problem}, settings_file)),
             "settings");
    }
    // Last, because it needs live_ and the History menu entry built above.
    OpenArchive();
}

// With the archive switched off archive_ stays null: BeaconArchive returns null, history stays
// disabled and the map and passes windows get no range reader.
void MainWindow::OpenArchive() {
    const Settings& settings = session_.settings();
    if (!settings.archive_on) return;
    // The clock and the flush delay go with it, so the service decides on its own when to write
    // held beacons.
    archive_ = std::make_unique<ArchiveService>(ArchivePath(locations_, settings),
                                                wiring_.archive_options, wiring_.archive_policy,
                                                SystemClockMs, wiring_.archive_flush_delay_ms);
    // What the archive tells (a failure, its end) goes to the status line as it happens.
    connect(archive_.get(), &ArchiveService::Notice, this,
            [this](const QString& text) { SetStatusText(text); });
    // Connected before Open, so a Notice or Opened emitted while opening already reaches the
    // window.
    connect(archive_.get(), &ArchiveService::Opened, this,
            [this] { ui_.open_history->setEnabled(true); });
    // On failure the service is dropped, Qt disconnects its signals as it is destroyed, and the
    // session never gets the keeper.
    if (std::optional<ArchiveError> error = archive_->Open()) {
        archive_.reset();
        SetStatusText(FromFileSystemPath(error->Message()) +
                      QStringLiteral("; beacons are not archived"));
        return;
    }
    // From here on the session hands beacons to the keeper; TellStoreLimit in the load controller
    // checks this pointer.
    session_.SetArchive(&archive_->keeper());
    // The reader opens the keeper's file by path, apart from the service that writes it.
    archive_reader_ =
        std::make_unique<ArchiveReader>(archive_->keeper().Path(), wiring_.archive_options);
    live_->SetArchive(archive_.get());
    // Opening may succeed without an archive to read, so the menu entry follows archive() and not
    // Open's result alone.
    ui_.open_history->setEnabled(archive_->archive() != nullptr);
}

// Null both when the archive is switched off and when it failed to open.
Archive* MainWindow::BeaconArchive() const {
    return archive_ ? archive_->archive() : nullptr;
}

// Beacons still held by the keeper belong in what is read back, and in the file at the end.
void MainWindow::FlushArchive() {
    // Nothing happens when no archive runs; each reader of the archive calls this first.
    if (archive_) archive_->FlushNow();
}

void MainWindow::ShowArchiveFailure(const ArchiveError& error) {
    // Told as an error with the source "archive", so the message list marks it apart from plain
    // status texts.
    Tell(MessageLevel::Error, FromFileSystemPath(error.Message()), "archive");
}

void MainWindow::ConnectCommands(quint16 listener_port) {
    // The one status callback handed to every panel, so each text goes through Tell.
    const auto show_status = [this](const QString& text) { SetStatusText(text); };
    // The unseen latitude, longitude and command controls are handed over together with the
    // visible list and map.
    adsb_ = new AdsbPanel({ui_.report_list, ui_.show_all_reports, ui_.world_map, ui_.unseen_command,
                           ui_.latitude, ui_.longitude},
                          session_.reports(), FromFileSystemPath(locations_.export_folder),
                          show_status, this);
    // Parented to the tabs; it reads the session's store when RefreshDump asks it to.
    dump_ = new DumpView(session_.store(), ui_.dump_text, ui_.tabs);
    // The window itself is the LoadView, so the controller's view calls land in the methods below.
    load_ = new LoadController(session_, *this, this);
    // The current file is asked through a lambda at each snapshot, since it changes with every
    // load.
    snapshot_ = new Snapshot(
        {ui_.client, ui_.snapshot_buffer, {ui_.bars, ui_.snapshot_button, ui_.browser}},
        session_.settings().image_path, [this] { return CurrentFile(); }, show_status, this);
    // The installed program's pictures folder is made for the first snapshot; a folder the
    // user named is the user's to make.
    snapshot_->SetFolderToMake(locations_.snapshot_folder + "/" == session_.settings().image_path
                                   ? std::optional<std::string>(locations_.snapshot_folder)
                                   : std::nullopt);
    // The link panel drives the unseen listener controls and the one-second timer made in
    // BuildControlsBeyondView.
    link_ = new LinkPanel({ui_.listener_switch, ui_.second_timer, ui_.listener_state,
                           ui_.listener_light, ui_.listener_received},
                          listener_port, this);
    // Takes *load_, so it must be created after the load controller.
    live_ = new LiveLink(session_, *load_, *this, SettingsPath(),
                         FromFileSystemPath(locations_.recordings_folder), this);
    live_->SetReceptionWiring(wiring_.reception);

    connect(ui_.open_kiss_file, &QAction::triggered, load_, &LoadController::OpenKissFiles);
    connect(ui_.open_text_file, &QAction::triggered, load_, &LoadController::OpenTextLogs);
    // The TLM report is of the frame now shown, shown_frame_, which is 0 when none is.
    connect(ui_.write_tlm_file, &QAction::triggered, this, [this] {
        SetStatusText(WriteTlmReport(session_.store(), shown_frame_, CurrentFile()));
    });
    connect(ui_.write_csv_file, &QAction::triggered, this,
            [this] { SetStatusText(WriteCsvReport(session_.store(), CurrentFile())); });
    connect(ui_.snapshot_button, &QPushButton::clicked, snapshot_, &Snapshot::TakeSnapshot);
    // Connect and Disconnect are enabled and disabled by ShowLinkState as the link runs.
    connect(ui_.connect_tnc, &QAction::triggered, live_, &LiveLink::ConnectToTnc);
    connect(ui_.disconnect_tnc, &QAction::triggered, live_, &LiveLink::Disconnect);
    connect(ui_.share_beacons, &QAction::triggered, this, &MainWindow::EditSharing);
    connect(ui_.open_map, &QAction::triggered, this, &MainWindow::ShowMap);
    connect(ui_.open_history, &QAction::triggered, this, &MainWindow::ShowHistory);
    // Parented to the window; its Told texts go to the status line like every other text.
    elements_ = new OrbitElements(
        session_.settings(), FromFileSystemPath(locations_.settings_folder), SettingsPath(), this);
    connect(elements_, &OrbitElements::Told, this, show_status);
    // Both windows that follow the elements get the same state; the passes window is refreshed
    // only when it exists.
    connect(elements_, &OrbitElements::Changed, this, [this] {
        const OrbitElements::State state = elements_->Current();
        LoadMapOrbit(state);
        if (passes_window_) {
            passes_window_->SetElements(state);
            passes_window_->Refresh();
        }
    });
    connect(ui_.open_passes, &QAction::triggered, this, &MainWindow::ShowPasses);
    connect(ui_.orbit_elements, &QAction::triggered, this, [this] { elements_->ChooseFile(this); });
    // Fetching starts only after both signals are connected, so no change is missed.
    elements_->StartFetching();
    // A report chosen in the ADS-B tab's list is shown on the map, when the map is open.
    connect(ui_.report_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // Nothing is highlighted while the map is closed or when the current index is
                // cleared.
                if (!map_window_ || !current.isValid()) return;
                const auto row = static_cast<std::size_t>(current.row());
                // The row is checked against the report count before InsertionIndex turns it into
                // the index the map highlights.
                if (row < session_.reports().size()) {
                    map_window_->HighlightReportAt(session_.reports().InsertionIndex(row));
                }
            });
    // Enables dragEnterEvent and dropEvent below.
    setAcceptDrops(true);
}

// Folder and file name joined with "/", which Qt accepts on every platform.
QString MainWindow::SettingsPath() const {
    return FromFileSystemPath(locations_.settings_folder) + "/" +
           QString::fromLatin1(kSettingsFileName);
}

// Empty before the first load and for an archive range, whose loads clear the name.
QString MainWindow::CurrentFile() const {
    return load_->CurrentFile();
}

// The drag is accepted only when every URL is a local file; otherwise no drop event follows.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool files =
        !urls.isEmpty() &&
        std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    // Without this acceptance the cursor shows that a drop is refused.
    if (files) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    // Only local files reach here, since dragEnterEvent refused anything else.
    for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
    // Accepted at once; the load itself runs later on the event loop.
    event->acceptProposedAction();
    // The load lets events run; start it once the drop itself is over.
    QTimer::singleShot(0, load_, [load = load_, paths] { load->LoadPaths(paths); });
}

// Qt deletes the remaining children only in the QObject destructor, after the members such as
// session_ and archive_ are gone, so the children that use them are deleted here first.
MainWindow::~MainWindow() {
    // The about window has no owner, so nothing else would delete it.
    delete info_.data();
    // The children that use the session and the archive go before them: a live link writes
    // its last beacons out as it ends.
    delete map_window_.data();
    delete history_window_.data();
    // live_ is cleared so nothing left reads the deleted link through it.
    delete live_;
    live_ = nullptr;
}

void MainWindow::BuildMenus() {
    // Menu and action object names are set one by one so each can be found by name.
    QMenuBar* bar = menuBar();

    ui_.file_menu = bar->addMenu(QStringLiteral("File"));
    ui_.file_menu->setObjectName(QStringLiteral("MnuFile"));
    ui_.open_kiss_file = ui_.file_menu->addAction(QStringLiteral("Open KISS File"));
    ui_.open_kiss_file->setObjectName(QStringLiteral("MnuOpenKissFile"));
    ui_.open_text_file = ui_.file_menu->addAction(QStringLiteral("Open Text File"));
    ui_.open_text_file->setObjectName(QStringLiteral("MenuFileOpen"));
    // The live link from a TNC: not one of the original commands, so it sits apart.
    ui_.file_menu->addSeparator();
    // The connect and disconnect commands change their enabled state through ShowLinkState.
    ui_.connect_tnc = ui_.file_menu->addAction(QStringLiteral("Connect to TNC..."));
    ui_.connect_tnc->setObjectName(QStringLiteral("MnuConnectTnc"));
    ui_.disconnect_tnc = ui_.file_menu->addAction(QStringLiteral("Disconnect"));
    ui_.disconnect_tnc->setObjectName(QStringLiteral("MnuDisconnectTnc"));
    ui_.disconnect_tnc->setEnabled(false);  // until a link runs
    ui_.share_beacons = ui_.file_menu->addAction(QStringLiteral("Share beacons..."));
    ui_.share_beacons->setObjectName(QStringLiteral("MnuShare"));
    ui_.file_menu->addSeparator();
    ui_.open_map = ui_.file_menu->addAction(QStringLiteral("Map..."));
    ui_.open_map->setObjectName(QStringLiteral("MnuMap"));
    ui_.open_history = ui_.file_menu->addAction(QStringLiteral("History..."));
    ui_.open_history->setObjectName(QStringLiteral("MnuHistory"));
    ui_.open_history->setEnabled(false);  // until the archive is open
    ui_.open_passes = ui_.file_menu->addAction(QStringLiteral("Passes..."));
    ui_.open_passes->setObjectName(QStringLiteral("MnuPasses"));
    ui_.orbit_elements = ui_.file_menu->addAction(QStringLiteral("Orbit elements..."));
    ui_.orbit_elements->setObjectName(QStringLiteral("MnuOrbitElements"));
    ui_.file_menu->addSeparator();
    ui_.exit = ui_.file_menu->addAction(QStringLiteral("Exit"));
    ui_.exit->setObjectName(QStringLiteral("MenuFileExit"));

    // The menu is kept under the member name settings_menu whatever its caption.
    ui_.settings_menu = bar->addMenu(QStringLiteral("TLM File"));
    ui_.settings_menu->setObjectName(QStringLiteral("MnuSettings"));
    ui_.write_csv_file = ui_.settings_menu->addAction(QStringLiteral("Write CSV File"));
    ui_.write_csv_file->setObjectName(QStringLiteral("WriteCSVFile"));
    ui_.write_tlm_file = ui_.settings_menu->addAction(QStringLiteral("Write TLM File"));
    ui_.write_tlm_file->setObjectName(QStringLiteral("WriteTLMFile"));
    // The report writers are kept but never offered.
    ui_.settings_menu->setEnabled(false);

    // A bare action on the menu bar: one click opens the about window, with no menu below.
    ui_.open_info = bar->addAction(QStringLiteral("Info"));
    ui_.open_info->setObjectName(QStringLiteral("MnuInfo"));

    // The File menu's keys; the captions stay as they were.
    const std::pair<QAction*, QKeySequence> keys[] = {
        {ui_.open_kiss_file, QKeySequence(QStringLiteral("Ctrl+O"))},
        {ui_.open_text_file, QKeySequence(QStringLiteral("Ctrl+Shift+O"))},
        {ui_.connect_tnc, QKeySequence(QStringLiteral("Ctrl+T"))},
        {ui_.disconnect_tnc, QKeySequence(QStringLiteral("Ctrl+Shift+T"))},
        {ui_.open_map, QKeySequence(QStringLiteral("Ctrl+M"))},
        {ui_.open_history, QKeySequence(QStringLiteral("Ctrl+H"))},
        {ui_.open_passes, QKeySequence(QStringLiteral("Ctrl+P"))},
        {ui_.exit, QKeySequence(QStringLiteral("Ctrl+Q"))},
    };
    // Shortcuts work even while a menu is closed, since the actions belong to the window's menu
    // bar.
    for (const auto& [action, key] : keys) action->setShortcut(key);

    // close() sends a close event, so closeEvent's ordered shutdown runs for Exit as for the title
    // bar.
    connect(ui_.exit, &QAction::triggered, this, &QWidget::close);
    connect(ui_.open_info, &QAction::triggered, this, &MainWindow::ShowInfo);
}

void MainWindow::BuildTabs() {
    // MainTabs sets the tab widget's height from its first page's hints.
    ui_.tabs = Make<MainTabs>(ui_.client, "SSTab1");
    // With a Maximum vertical policy the tabs grow no taller than their hint, leaving the extra
    // height to the chart frame.
    ui_.tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    const std::array<QString, 3> captions{QStringLiteral("Telemetry"), QStringLiteral("ADS-B"),
                                          QStringLiteral("Dump")};
    std::array<QWidget*, 3> pages{};
    for (std::size_t tab = 0; tab < captions.size(); ++tab) {
        // Made without a parent; addTab reparents each page into the tab widget.
        pages[tab] = new QWidget;
        ui_.tabs->addTab(pages[tab], captions[tab]);
    }
    // The Telemetry page is first, so its height sets the height of every tab.
    BuildTelemetryTab(pages[0]);
    BuildAdsbTab(pages[1]);
    BuildDumpTab(pages[2]);
    ui_.tabs->setCurrentIndex(0);
}

void MainWindow::BuildTelemetryTab(QWidget* page) {
    // The value rows are built into the group frames; ShowFrame and ChooseValue then index
    // ui_.rows by value number.
    ui_.frames = BuildGroupFrames(page);
    ui_.rows = BuildValueRows(ui_.frames);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(4, 3, 4, 3);
    stack->setSpacing(2);
    for (QGroupBox* frame : ui_.frames) stack->addWidget(frame);

    // The beacon's two times share the ADSB group's fifth row, right of its first column.
    QGroupBox* adsb = ui_.frames[static_cast<std::size_t>(Group::Adsb)];
    QGridLayout* grid = FrameGrid(adsb);
    // Grid rows count from 0, so 4 is the fifth row.
    constexpr int kTimesRow = 4;
    // Texts from files are shown as they are, never as markup.
    ui_.timestamp = Make<QLabel>(adsb, "Label4");
    ui_.timestamp->setTextFormat(Qt::PlainText);
    ui_.timestamp->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui_.timestamp->setFont(SansFont(9.75, true));
    // Wide enough for a full date and time in the label's bold font, so the time never clips.
    ui_.timestamp->setMinimumWidth(QFontMetrics(ui_.timestamp->font())
                                       .horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")));
    grid->addWidget(ui_.timestamp, kTimesRow, SelectorGridColumn(2), 1, 3);
    ui_.position_time_caption = Make<QLabel>(adsb, "Label2", QStringLiteral("Time"));
    ui_.position_time_caption->setFont(SansFont(8.25));
    grid->addWidget(ui_.position_time_caption, kTimesRow, SelectorGridColumn(3),
                    Qt::AlignRight | Qt::AlignVCenter);
    ui_.position_time = Make<QLineEdit>(adsb, "Text5");
    ui_.position_time->setAlignment(Qt::AlignRight);
    ui_.position_time->setFont(SansFont(8.25));
    // Matches the height of the value fields, so the row looks like the others.
    ui_.position_time->setFixedHeight(ui_.rows[0].field->height());
    // A full date and time in the field's own font, plus 12 px of room for the frame.
    ui_.position_time->setMinimumWidth(
        ui_.position_time->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) +
        12);
    grid->addWidget(ui_.position_time, kTimesRow, SelectorGridColumn(3) + 1, 1, 2);
}

void MainWindow::BuildAdsbTab(QWidget* page) {
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(4, 3, 4, 3);
    stack->setSpacing(2);
    // The world map's surface sits in this slot.
    ui_.world_map_slot = Make<QWidget>(page, "Picture1Slot");
    auto* slot_layout = new QVBoxLayout(ui_.world_map_slot);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    ui_.world_map = new AdsbMapView;
    ui_.world_map->setMinimumSize(160, 80);
    slot_layout->addWidget(ui_.world_map);
    // An Ignored vertical policy lets the map claim no height of its own; it gets only what
    // stretch gives it.
    ui_.world_map_slot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    stack->addWidget(ui_.world_map_slot, 1);

    auto* span_row = new QHBoxLayout;
    ui_.time_span = Make<QLabel>(page, "Label8");
    ui_.time_span->setTextFormat(Qt::PlainText);
    ui_.show_all_reports = Make<QPushButton>(page, "Command2", QStringLiteral("all"));
    span_row->addStretch(1);
    span_row->addWidget(ui_.time_span);
    span_row->addWidget(ui_.show_all_reports);
    stack->addLayout(span_row);

    ui_.report_header = Make<QLabel>(page, "Label6", QString::fromLatin1(kColumnHeader));
    ui_.report_header->setFont(MonoFont(8.25));
    SetPaletteColour(ui_.report_header, QPalette::WindowText, kDimText);
    stack->addWidget(ui_.report_header);

    // Uniform item sizes let the list skip measuring each row, which matters as reports grow.
    ui_.report_list = Make<QListView>(page, "List2");
    ui_.report_list->setUniformItemSizes(true);
    ui_.report_list->setFont(MonoFont(8.25));
    // At least three lines stay visible however tight the window.
    ui_.report_list->setMinimumHeight(ui_.report_list->fontMetrics().height() * 3);
    stack->addWidget(ui_.report_list, 1);
}

void MainWindow::BuildDumpTab(QWidget* page) {
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(4, 3, 4, 3);
    stack->setSpacing(2);
    ui_.type_summary = MultiLine(Make<QPlainTextEdit>(page, "Text9"), Qt::ScrollBarAlwaysOff,
                                 Qt::ScrollBarAlwaysOff);
    ui_.type_summary->setFont(MonoFont(8.25));
    // Four lines of the summary, as the tab always showed.
    ui_.type_summary->setFixedHeight(ui_.type_summary->fontMetrics().lineSpacing() * 4 + 8);
    // Tab moves on to the next control instead of being typed into the summary.
    ui_.type_summary->setTabChangesFocus(true);
    stack->addWidget(ui_.type_summary);
    // Vertical scroll bar only, long lines wrapped; read-only.
    ui_.dump_text = Make<DumpTextView>(page, "Text8", session_.store().DumpText());
    ui_.dump_text->setFont(MonoFont(8.25));
    ui_.dump_text->setMinimumHeight(40);
    // Like the map slot, the dump takes only the height the page's stretch gives it.
    ui_.dump_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    stack->addWidget(ui_.dump_text, 1);
}

void MainWindow::BuildChartFrame() {
    ui_.chart_frame = Make<QGroupBox>(ui_.client, "Frame1");
    SetFrameCaptionFont(ui_.chart_frame, SansFont(9.75, true));
    auto* row = new QHBoxLayout(ui_.chart_frame);
    // The top margin adds half a line of the caption font, so the plot clears the frame's title.
    row->setContentsMargins(6, 4 + QFontMetrics(ui_.chart_frame->font()).height() / 2, 6, 4);
    row->setSpacing(6);

    // The chart frame's title is replaced by each plot's caption in PlotSelectedValue.
    ui_.chart = Make<ValueChart>(ui_.chart_frame, "MSChart1");
    ui_.chart->setToolTip(QStringLiteral("graphical value"));
    ui_.chart->setMinimumHeight(kChartMinimumHeightPx);
    row->addWidget(ui_.chart, 1);
    // Beside the plot, below each other at its foot, clear of its axis.
    auto* switches = new QVBoxLayout;
    switches->addStretch(1);
    ui_.sort_data = Make<QCheckBox>(ui_.chart_frame, "Check2", QStringLiteral("sort data"));
    ui_.bars = Make<QCheckBox>(ui_.chart_frame, "Check1", QStringLiteral("B"));
    // Both switches start checked; clicking either replots the selected value.
    for (QCheckBox* box : {ui_.sort_data, ui_.bars}) {
        box->setFont(SansFont(8.25));
        box->setChecked(true);
        switches->addWidget(box);
    }
    ui_.chart->setFont(SansFont(8.25));
    row->addLayout(switches);
}

void MainWindow::BuildBottomBar() {
    bottom_bar_ = new QHBoxLayout;
    bottom_bar_->setSpacing(6);
    // The snapshot button's visibility comes from the settings in the constructor.
    ui_.snapshot_button = Make<QPushButton>(ui_.client, "Command1", QStringLiteral("S"));
    ui_.snapshot_button->setFixedSize(33, 21);
    bottom_bar_->addWidget(ui_.snapshot_button);

    auto* status_line = Make<StatusLine>(ui_.client, "Text4");
    // A click on the status line opens the message list, which holds every text told before.
    connect(status_line, &StatusLine::Clicked, this, &MainWindow::ShowMessages);
    ui_.status_line = status_line;
    // Read-only and frameless on the window's grey, so it reads as a line of text, not a field.
    ui_.status_line->setReadOnly(true);
    ui_.status_line->setFrame(false);
    SetPaletteColour(ui_.status_line, QPalette::Base, kWindowGrey);
    SetPaletteColour(ui_.status_line, QPalette::Text, kDimText);
    ui_.status_line->setMinimumWidth(200);
    bottom_bar_->addWidget(ui_.status_line, 1);

    ui_.frame_counter = Make<QLineEdit>(ui_.client, "Text2");
    ui_.frame_counter->setReadOnly(true);
    ui_.frame_counter->setFrame(false);
    ui_.frame_counter->setAlignment(Qt::AlignRight);
    SetPaletteColour(ui_.frame_counter, QPalette::Base, kWindowGrey);
    // Sized for its widest sample text plus 10 px of frame, so the counter never shifts the bar's
    // layout.
    ui_.frame_counter->setFixedWidth(
        ui_.frame_counter->fontMetrics().horizontalAdvance(QStringLiteral("#15000 / 15000")) + 10);
    bottom_bar_->addWidget(ui_.frame_counter);

    ui_.browser = Make<FrameScrollBar>(ui_.client, "HScroll1", Qt::Horizontal);
    // Frames count from 1; ShowFrame treats any position beyond the stored count as no record.
    ui_.browser->setMinimum(1);
    ui_.browser->setValue(1);
    ui_.browser->setSingleStep(1);
    // A page step of one keeps a trough click to one frame; FrameScrollBar gives Page Up and Page
    // Down their ten.
    ui_.browser->setPageStep(1);
    // StrongFocus lets both Tab and a click give the bar the keyboard for FrameScrollBar's keys.
    ui_.browser->setFocusPolicy(Qt::StrongFocus);
    ui_.browser->setFixedSize(kBrowserWidthPx, 25);
    bottom_bar_->addWidget(ui_.browser);
    // With a maximum of 0 the bar is disabled but still sits on 1, and the counter reads "#0 / 0".
    SetBrowserMaximum(0);  // nothing to browse before the first load
}

void MainWindow::BuildControlsBeyondView() {
    // They keep their places on a holder of no size, outside every layout: whatever the
    // window's size, nothing of them shows.
    auto* client = Make<QWidget>(ui_.client, "beyondView");
    // A zero-sized holder clips everything placed on it, so its children never show.
    client->setGeometry(0, 0, 0, 0);
    ui_.latitude_caption =
        Place<QLabel>(client, "Label3", {11640, 1080, 255, 255}, QStringLiteral("Lat"));
    ui_.longitude_caption =
        Place<QLabel>(client, "Label5", {12600, 1080, 495, 255}, QStringLiteral("Long"));
    ui_.latitude = Place<QLineEdit>(client, "Text6", {11640, 1440, 735, 285});
    ui_.longitude = Place<QLineEdit>(client, "Text7", {12600, 1440, 735, 285});
    ui_.unseen_command =
        Place<QPushButton>(client, "Command3", {11640, 2040, 975, 495}, QStringLiteral("Command3"));
    ui_.report_count =
        Place<QLabel>(client, "Label9", {11640, 2880, 975, 255}, QStringLiteral("Label9"));
    ui_.report_count->setTextFormat(Qt::PlainText);
    ui_.input_list = Place<QListWidget>(client, "List3", {14640, 1080, 1575, 450});
    // The load commands put the paths in order without regard to case; Qt's own sorting would not.
    ui_.input_list->setSortingEnabled(false);
    // Picture2 lies over the client area itself, to take its copy.
    ui_.snapshot_buffer = Place<QLabel>(ui_.client, "Picture2", {14640, 2640, 1095, 615});
    ui_.hidden_text = MultiLine(Place<QPlainTextEdit>(client, "Text3", {14280, 9840, 3135, 3735}),
                                Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    ui_.hidden_text->setFont(MonoFont(8.25));
    ui_.listener_switch =
        Place<QCheckBox>(client, "Check5", {14640, 4680, 1215, 255}, QStringLiteral("TCP server"));
    ui_.listener_light = Place<QFrame>(client, "Shape2", {15960, 4740, 255, 135});
    ui_.listener_light->setAutoFillBackground(true);
    SetPaletteColour(ui_.listener_light, QPalette::Window, QColor(192, 192, 192));
    ui_.listener_state =
        Place<QLabel>(client, "Label10", {14640, 5040, 2775, 255}, QStringLiteral("Label10"));
    ui_.listener_state->setTextFormat(Qt::PlainText);
    ui_.listener_received =
        MultiLine(Place<QPlainTextEdit>(client, "Text10", {11880, 5520, 5295, 3135}),
                  Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    // Nobody can see these controls, so the keyboard must never reach them: Tab would lose
    // the focus out of sight, and Space on Check5 would open the listener unnoticed.
    for (QWidget* unseen :
         {static_cast<QWidget*>(ui_.latitude), static_cast<QWidget*>(ui_.longitude),
          static_cast<QWidget*>(ui_.unseen_command), static_cast<QWidget*>(ui_.input_list),
          static_cast<QWidget*>(ui_.hidden_text), static_cast<QWidget*>(ui_.listener_switch),
          static_cast<QWidget*>(ui_.listener_received)}) {
        // Labels and the frame take no focus anyway; only the controls that could are listed.
        unseen->setFocusPolicy(Qt::NoFocus);
    }

    // A one-second timer, started at once and handed to the link panel in ConnectCommands.
    ui_.second_timer = new QTimer(this);
    ui_.second_timer->setObjectName(QStringLiteral("Timer1"));
    ui_.second_timer->setInterval(1000);
    ui_.second_timer->start();
}

void MainWindow::ConnectBrowserAndSelection() {
    // Only completed moves count: a drag shows nothing until the thumb is released.
    connect(ui_.browser, &QScrollBar::valueChanged, this, [this] {
        // While the thumb is dragged each value is skipped; sliderReleased then shows the frame
        // once.
        if (!ui_.browser->isSliderDown()) ShowBrowsedFrame();
    });
    connect(ui_.browser, &QScrollBar::sliderReleased, this, &MainWindow::ShowBrowsedFrame);

    // The selectors lie in five frames but form one exclusive group.
    auto* selectors = new QButtonGroup(this);
    // Ids are the value indexes, so idClicked gives ChooseValue the index of the row.
    selectors->setObjectName(QStringLiteral("Option1"));
    selectors->setExclusive(true);
    for (int i = 0; i < kValueCount; ++i) {
        selectors->addButton(ui_.rows[static_cast<std::size_t>(i)].selector, i);
    }
    // The first row starts selected, though no field is coloured until ChooseValue runs.
    ui_.rows[0].selector->setChecked(true);
    connect(selectors, &QButtonGroup::idClicked, this, &MainWindow::ChooseValue);

    // Replots selected_value_, the value the user chose, with the new bar or sort setting.
    const auto replot = [this] { PlotSelectedValue(selected_value_); };
    connect(ui_.bars, &QCheckBox::clicked, this, replot);
    connect(ui_.sort_data, &QCheckBox::clicked, this, replot);
}

void MainWindow::ResetValueRows() {
    // The captions are written again and every field is emptied, so no value of the old load
    // stays.
    SetValueCaptions(ui_.rows);
    for (const ValueRow& row : ui_.rows) row.field->clear();
}

void MainWindow::ClearHiddenText() {
    // Called only for a text log load, when the controller passes text_reset.
    ui_.hidden_text->clear();
}

void MainWindow::ShowInputList(const QStringList& paths) {
    // The list's own sorting is off, so the paths stay in the order given.
    ui_.input_list->clear();
    ui_.input_list->addItems(paths);
}

void MainWindow::ShowTypeSummary(const QString& text) {
    ui_.type_summary->setPlainText(text);
}

void MainWindow::ShowTimeSpan(const QString& text) {
    ui_.time_span->setText(text);
}

void MainWindow::ShowReportCount(const QString& text) {
    ui_.report_count->setText(text);
}

void MainWindow::ReportRowInserting(std::size_t position) {
    // Begin and end come in pairs around each insertion, as the list model needs.
    adsb_->BeginInsertRow(position);
}

void MainWindow::ReportRowInserted(std::size_t position) {
    adsb_->EndInsertRow();
    // An open map gets the one new report at once; a closed map reads every report when it opens.
    if (map_window_) {
        map_window_->AddReports(std::span(&session_.reports().Report(position), 1));
    }
}

void MainWindow::RefreshDump() {
    dump_->Refresh();
}

void MainWindow::SetBrowserMaximum(int maximum) {
    // Worked example: 20000 becomes kMaxFrames, -3 becomes 0; 0 leaves the scroll bar's maximum at
    // 1 and the bar disabled.
    browser_maximum_ = std::clamp(maximum, 0, kMaxFrames);
    // The scroll bar cannot go below its minimum; an empty store still sits at position 1.
    ui_.browser->setMaximum(std::max(1, browser_maximum_));
    ui_.browser->setEnabled(browser_maximum_ > 0);
}

void MainWindow::FollowNewFrames(int maximum) {
    // Read before the maximum grows: only a user on the newest frame is carried to the next one.
    const bool on_newest = BrowserPosition() >= browser_maximum_;
    SetBrowserMaximum(maximum);
    // Worked example: on 5 of 5 a new maximum of 6 moves the bar to 6; on 3 of 5 the position
    // stays and only the counter changes; a held thumb is never moved.
    if (on_newest && !ui_.browser->isSliderDown() && BrowserPosition() != browser_maximum_ &&
        browser_maximum_ > 0) {
        ui_.browser->setValue(browser_maximum_);  // shows the frame and its counter
    } else {
        ShowFrameCounter();
    }
}

int MainWindow::BrowserPosition() const {
    return ui_.browser->value();
}

void MainWindow::ShowFrame(int n) {
    // The bound is the stored count, so a position past the kept frames shows empty fields.
    if (n < 1 || n > session_.store().StoredFrameCount()) {
        // No record: empty fields, not the zeros of a beacon that never came.
        shown_frame_ = 0;
        ui_.chart->MarkRecord(0);
        for (const ValueRow& row : ui_.rows) row.field->clear();
        ui_.timestamp->clear();
        ui_.position_time->clear();
        return;
    }
    shown_frame_ = n;
    ui_.chart->MarkRecord(n);
    // The record is 1-based like the browser; n is in range here.
    const FrameRecord& record = session_.store().Record(n);
    for (int i = 0; i < kValueCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // Each field shows its beginning even when the value text is longer.
        ShowFieldText(ui_.rows[index].field, ToQString(ValueText(i, record.Values[index])));
    }
    ui_.timestamp->setText(ToQString(record.Timestamp));
    ShowFieldText(ui_.position_time, ToQString(record.PositionTime));
}

int MainWindow::BrowsedRecord() const {
    // 0 stands for no record, as the controller's ReturnToRecord expects.
    return browser_maximum_ > 0 ? BrowserPosition() : 0;
}

void MainWindow::ReturnToRecord(int n) {
    // Worked example: n 40 with a maximum of 25 goes to 25, and n 0 goes to 1.
    if (browser_maximum_ > 0) ui_.browser->setValue(std::clamp(n, 1, browser_maximum_));
    // Called even if the position did not change, as setValue to the same value emits no
    // valueChanged.
    ShowBrowsedFrame();
}

QString MainWindow::FrameCounterText() const {
    // Worked example: an empty store shows "#0 / 0"; frame 3 of 17 shows "#3 / 17".
    const int position = browser_maximum_ > 0 ? BrowserPosition() : 0;
    return QStringLiteral("#%1 / %2").arg(position).arg(browser_maximum_);
}

void MainWindow::ShowFrameCounter() {
    SetCounterText(FrameCounterText());
}

void MainWindow::SetCounterText(const QString& text) {
    ui_.frame_counter->setText(text);
}

void MainWindow::SetStatusText(const QString& text) {
    // Every plain status text is kept as an info message with the source "window".
    Tell(MessageLevel::Info, text, "window");
}

void MainWindow::TellWarning(const QString& text) {
    // Warnings from a load are kept at warning level with the source "load".
    Tell(MessageLevel::Warning, text, "load");
}

void MainWindow::Tell(MessageLevel level, const QString& text, const char* source) {
    // An empty text clears the line; it is no message.
    if (!text.isEmpty()) {
        // Each message keeps its time in milliseconds, its level, its text and its source.
        messages_.Add({QDateTime::currentMSecsSinceEpoch(), level, text.toStdString(), source});
    }
    ui_.status_line->setText(text);
    // A hidden message window is refreshed only when it is opened again, in ShowMessages.
    if (message_window_ && message_window_->isVisible()) message_window_->ShowMessages(messages_);
}

void MainWindow::ShowMessages() {
    // Made once and parented to the window; later calls reuse it.
    if (!message_window_) message_window_ = new MessageList(this);
    message_window_->ShowMessages(messages_);
    message_window_->show();
    message_window_->raise();
    message_window_->activateWindow();
}

MessageList* MainWindow::MessageWindow() const {
    return message_window_;
}

void MainWindow::PlotSelectedValue(int value_index) {
    // Kept so the load controller can chart the same value again after a load.
    charted_value_ = value_index;
    // The chart returns its caption, which becomes the chart frame's title.
    ui_.chart_frame->setTitle(ui_.chart->PlotSelectedValue(
        session_.store(), value_index, ui_.bars->isChecked(), ui_.sort_data->isChecked()));
}

void MainWindow::FitToScreen(const QSize& available) {
    // Worked example: an available 1920 x 1080 gives 1880 x 1040 of room and a size of 1600 x
    // 1040, raised to the minimum hint where that is larger.
    const QSize room(available.width() - kWindowFrameAllowancePx,
                     available.height() - kWindowFrameAllowancePx);
    resize(kComfortableSize.boundedTo(room).expandedTo(minimumSizeHint()));
}

void MainWindow::ShowLinkState(const std::optional<QString>& state) {
    const QString caption = QString::fromLatin1(kCaption);
    // While a link runs its state follows the caption after " - "; without one the plain caption
    // returns.
    setWindowTitle(state ? caption + QStringLiteral(" - ") + *state : caption);
    // Connect and Disconnect are always opposite: one link at a time.
    ui_.connect_tnc->setEnabled(!state);
    ui_.disconnect_tnc->setEnabled(state.has_value());
}

void MainWindow::ShowBrowsedFrame() {
    // The counter first, then the frame at the same position.
    ShowFrameCounter();
    ShowFrame(BrowserPosition());
}

void MainWindow::ChooseValue(int value_index) {
    selected_value_ = value_index;
    // Only the chosen row's field gets the selected colour; every other goes back to plain.
    for (int i = 0; i < kValueCount; ++i) {
        SetPaletteColour(ui_.rows[static_cast<std::size_t>(i)].field, QPalette::Base,
                         i == value_index ? kSelectedField : kPlainField);
    }
    PlotSelectedValue(value_index);
}

void MainWindow::EditSharing() {
    ShareDialog dialog(session_.settings(), SettingsPath(), this);
    // A cancelled dialog leaves the settings and the live link untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    session_.SetSettings(dialog.Values());
    // The link is told after the session holds the new settings.
    live_->SharingChanged();
}

void MainWindow::ShowInfo() {
    if (!info_) {
        // Has no parent, which is why the destructor deletes it; it opens centred over the main
        // window.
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
        // Made once; it stays and is reused until the window is destroyed.
        map_window_ = new MapWindow(session_.aircraft_register(), this);
        if (const QScreen* screen = this->screen()) {
            FitIntoArea(*map_window_, screen->availableGeometry(), kWindowFrameAllowancePx);
        }
        // Reads every report there is; later ones come one at a time through ReportRowInserted.
        map_window_->SetReports(session_.reports().Reports());
        if (archive_reader_) {
            MapWindow::RangeSource source;
            source.reader = archive_reader_.get();
            // Before each range read the held beacons are flushed, so the file holds everything.
            source.prepare = [this] { FlushArchive(); };
            map_window_->SetRangeSource(std::move(source));
        }
        // The map starts with the current elements; later changes come through
        // OrbitElements::Changed.
        LoadMapOrbit(elements_->Current());
    }
    map_window_->show();
    map_window_->raise();
    map_window_->activateWindow();
}

// The map follows the same elements as the Passes window: TLE_FILE, else TLE_URL's copy.
void MainWindow::LoadMapOrbit(const OrbitElements::State& state) {
    if (!map_window_) return;
    // The missing reason is told only when a TLE_FILE is set; the orbit is passed on either way,
    // empty or not.
    if (!state.elements && !session_.settings().tle_file.empty()) {
        SetStatusText(tr("Map: ") + state.missing);
    }
    map_window_->SetOrbit(state.elements);
}

MapWindow* MainWindow::Map() const {
    return map_window_;
}

void MainWindow::ShowHistory() {
    // No window without both the reader and a readable archive.
    if (!archive_reader_ || BeaconArchive() == nullptr) return;
    if (!history_window_) {
        history_window_ = new HistoryWindow(*archive_reader_, this);
        connect(history_window_, &HistoryWindow::LoadRangeRequested, this,
                [this](std::optional<qint64> from_s, std::optional<qint64> to_s) {
                    Archive* archive = BeaconArchive();
                    // The archive is checked again at each request, as it may have failed since
                    // the window opened.
                    if (archive == nullptr) return;
                    // Flushed first, so the range loaded includes the beacons still held by the
                    // keeper.
                    FlushArchive();
                    load_->LoadArchiveRange(*archive, {from_s, to_s});
                });
    }
    history_window_->show();
    history_window_->raise();
    history_window_->activateWindow();
}

HistoryWindow* MainWindow::History() const {
    return history_window_;
}

void MainWindow::ShowPasses() {
    if (!passes_window_) {
        passes_window_ = new PassesWindow(this);
        // Gets the elements, the station place and the archive reader once, when it is made.
        passes_window_->SetElements(elements_->Current());
        passes_window_->SetStationPlace(CheckStationPlace(session_.settings()));
        if (archive_reader_) {
            passes_window_->SetArchiveReader(archive_reader_.get(), [this] { FlushArchive(); });
        }
        connect(passes_window_, &PassesWindow::PassChosen, this, [this](const TimeRange& range) {
            // ShowHistory may make no window without an archive, so the history window is checked
            // before use.
            ShowHistory();
            if (history_window_) history_window_->ChooseFromTo(*range.from_s, *range.to_s);
            // ShowMap always makes the map, so map_window_ is set for the next line.
            ShowMap();
            map_window_->ShowRange(range);
        });
        passes_window_->Refresh();
    }
    passes_window_->show();
    passes_window_->raise();
    passes_window_->activateWindow();
}

PassesWindow* MainWindow::Passes() const {
    return passes_window_;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The flag is read at the next beacon; the load then returns as stopped.
    load_->Abort();       // a running load ends at its next beacon
    // Disconnected before the flush, so the link's last beacons reach the keeper first.
    live_->Disconnect();  // its recording and its beacons written out
    FlushArchive();
    if (info_) info_->close();
    if (map_window_) map_window_->close();
    if (history_window_) history_window_->close();
    if (passes_window_) passes_window_->close();
    // Accepted unconditionally: closing is never refused.
    event->accept();
    // Quits the event loop; the other windows were closed first.
    QCoreApplication::quit();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so the client area already has its new size.
    QMainWindow::resizeEvent(event);
    KeepSnapshotBufferOverClientArea();
}

void MainWindow::showEvent(QShowEvent* event) {
    // Before the first show the client's size is not final, so the buffer is placed again here.
    QMainWindow::showEvent(event);
    KeepSnapshotBufferOverClientArea();
}

// The snapshot copies the client area into Picture2, so it must cover exactly that area.
void MainWindow::KeepSnapshotBufferOverClientArea() {
    // From the client's origin at its full size; the buffer stays hidden unless a snapshot shows
    // it.
    ui_.snapshot_buffer->setGeometry(QRect(QPoint(0, 0), ui_.client->size()));
}

}  // namespace kestrin
