#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "archive/archive.h"
#include "model/file_io.h"
#include "reception/archive_service.h"
#include "reception/reception.h"
#include "session/messages.h"
#include "session/session.h"
#include "settings/file_locations.h"
#include "ui/common/archive_reader.h"
#include "ui/main/dump_text_view.h"
#include "ui/main/load_view.h"
#include "ui/main/value_rows.h"
#include "ui/passes/orbit_elements.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QTimer;

namespace kestrin {

class AdsbPanel;
class DumpView;
class InfoWindow;
class LinkPanel;
class LiveLink;
class LoadController;
class MessageList;
class StatusLine;
class AdsbMapView;
class HistoryWindow;
class MapWindow;
class PassesWindow;
class Snapshot;
class ValueChart;

// The main window, the layout's "Form1". Every control carries its layout name as its Qt
// object name; the control arrays Option1, Text1 and Label1 are named with their index after
// an underscore ("Option1_0" .. "Option1_51"). Qt layouts place the controls, in the layout's
// groups and order: the window resizes, its smallest size fits a 1366 x 768 screen, and a
// larger one gives its room to the chart and the value fields. The controls the layout put
// beyond the right edge exist on a holder of no size and are never seen. The window holds
// the session and its messages; its helpers (loads, the ADS-B tab, the snapshot, the
// listener, the live link) get the widgets and data they work on, never the window itself.
class MainWindow : public QMainWindow, public LoadView {
    Q_OBJECT
  public:
    struct Controls {
        QWidget* client = nullptr;  // the client area

        QTabWidget* tabs = nullptr;  // SSTab1: "Telemetry", "ADS-B", "Dump"
        // Tab "Telemetry"
        GroupFrames frames{};                     // Frame2..Frame6
        ValueRows rows{};                         // Option1(i), Text1(i), Label1(i)
        QLabel* timestamp = nullptr;              // Label4
        QLabel* position_time_caption = nullptr;  // Label2
        QLineEdit* position_time = nullptr;       // Text5
        // Tab "ADS-B"
        QWidget* world_map_slot = nullptr;        // Picture1Slot: holds the world map
        AdsbMapView* world_map = nullptr;         // Picture1
        QLabel* time_span = nullptr;              // Label8
        QPushButton* show_all_reports = nullptr;  // Command2
        QLabel* report_header = nullptr;          // Label6
        // List2; its model is set by whoever fills it.
        QListView* report_list = nullptr;
        // Tab "Dump"
        QPlainTextEdit* type_summary = nullptr;  // Text9
        DumpTextView* dump_text = nullptr;       // Text8

        // Chart frame
        QGroupBox* chart_frame = nullptr;  // Frame1
        ValueChart* chart = nullptr;       // MSChart1: the chart and its rows (CategoryChart)
        QCheckBox* sort_data = nullptr;    // Check2: "sort data"
        QCheckBox* bars = nullptr;         // Check1: "B"

        // Bottom bar
        QPushButton* snapshot_button = nullptr;  // Command1
        QLineEdit* status_line = nullptr;        // Text4: a StatusLine
        QLineEdit* frame_counter = nullptr;      // Text2
        QScrollBar* browser = nullptr;           // HScroll1

        // Beyond the visible width
        QLabel* latitude_caption = nullptr;     // Label3
        QLabel* longitude_caption = nullptr;    // Label5
        QLineEdit* latitude = nullptr;          // Text6
        QLineEdit* longitude = nullptr;         // Text7
        QPushButton* unseen_command = nullptr;  // Command3
        QLabel* report_count = nullptr;         // Label9
        QListWidget* input_list = nullptr;      // List3
        // Picture2: hidden, kept over the client area.
        QLabel* snapshot_buffer = nullptr;
        QPlainTextEdit* hidden_text = nullptr;        // Text3
        QCheckBox* listener_switch = nullptr;         // Check5
        QFrame* listener_light = nullptr;             // Shape2
        QLabel* listener_state = nullptr;             // Label10
        QPlainTextEdit* listener_received = nullptr;  // Text10
        QTimer* second_timer = nullptr;               // Timer1

        // Menus
        QMenu* file_menu = nullptr;         // MnuFile
        QAction* open_kiss_file = nullptr;  // MnuOpenKissFile
        QAction* open_text_file = nullptr;  // MenuFileOpen
        QAction* connect_tnc = nullptr;     // MnuConnectTnc: "Connect to TNC..."
        QAction* disconnect_tnc = nullptr;  // MnuDisconnectTnc: "Disconnect"
        QAction* share_beacons = nullptr;   // MnuShare: "Share beacons..."
        QAction* open_map = nullptr;        // MnuMap: "Map..."
        QAction* open_history = nullptr;    // MnuHistory: "History...", only with an archive
        QAction* open_passes = nullptr;     // MnuPasses: "Passes..."
        QAction* orbit_elements = nullptr;  // MnuOrbitElements: "Orbit elements..."
        QAction* exit = nullptr;            // MenuFileExit
        QMenu* settings_menu = nullptr;     // MnuSettings: "TLM File", disabled for good
        QAction* write_csv_file = nullptr;  // WriteCSVFile
        QAction* write_tlm_file = nullptr;  // WriteTLMFile
        QAction* open_info = nullptr;       // MnuInfo
    };

    static constexpr quint16 kListenerPort = 50050;

    // The archive's and the live reception's waits, which tests shorten.
    struct Wiring {
        ArchiveOptions archive_options;
        KeeperPolicy archive_policy;
        int archive_flush_delay_ms = ArchiveService::kDefaultFlushDelayMs;
        Reception::Wiring reception;
    };

    // Runs the start-up sequence with the register and settings files of `program_folder`;
    // the hidden listener would listen on `listener_port`.
    explicit MainWindow(const QString& program_folder = QString::fromStdString(ProgramFolder()),
                        QWidget* parent = nullptr, quint16 listener_port = kListenerPort);
    MainWindow(const QString& program_folder, QWidget* parent, quint16 listener_port,
               Wiring wiring);
    ~MainWindow() override;

    const Controls& ui() const { return ui_; }
    Session& session() { return session_; }
    const Session& session() const { return session_; }
    // Where this program reads and writes its files (beside itself, or the user's folders
    // when installed).
    const FileLocations& Locations() const { return locations_; }
    // The beacon archive; null when it is off or could not be opened.
    Archive* BeaconArchive() const;

    // --- Frame browser
    // The browser's range becomes 1..maximum; the maximum never passes the store's size, so
    // every position has a record. A maximum of 0 (nothing stored) keeps position 1 and
    // disables the browser.
    void SetBrowserMaximum(int maximum) override;
    int BrowserMaximum() const { return browser_maximum_; }
    int BrowserPosition() const;
    // New frames arrived (a live link): the range grows to `maximum`; a user on the newest
    // frame is taken along to the new newest one, anyone else stays where they are.
    void FollowNewFrames(int maximum) override;
    // Record n of the store in the value fields and the two time texts; fields and texts
    // stay empty for a number the store holds no record for.
    void ShowFrame(int n) override;
    int BrowsedRecord() const override;
    void ReturnToRecord(int n) override;
    // "#" position " / " maximum; "#0 / 0" while nothing is stored.
    QString FrameCounterText() const;
    void ShowFrameCounter() override;
    void SetCounterText(const QString& text) override;
    // A message of the window: into the message list, and the status line shows it.
    void SetStatusText(const QString& text) override;
    void TellWarning(const QString& text) override;
    void Tell(MessageLevel level, const QString& text, const char* source);
    const MessageLog& Messages() const { return messages_; }
    // The recent messages' window (a click on the status line): one, made when first asked.
    void ShowMessages();
    MessageList* MessageWindow() const;

    // --- Value selection and chart
    int SelectedValue() const { return selected_value_; }
    // Charts value `value_index` over the stored frames and captions the chart frame.
    void PlotSelectedValue(int value_index) override;
    // The value the chart shows now (after a load value 0, whichever is selected).
    int ChartedValue() const override { return charted_value_; }

    // --- The rest of what a load shows (LoadView)
    QWidget* Window() override { return this; }
    void ResetValueRows() override;
    void ClearHiddenText() override;
    void ShowInputList(const QStringList& paths) override;
    void ShowTypeSummary(const QString& text) override;
    void ShowTimeSpan(const QString& text) override;
    void ShowReportCount(const QString& text) override;
    void ReportRowInserting(std::size_t position) override;
    void ReportRowInserted(std::size_t position) override;
    void RefreshDump() override;
    void ShowArchiveFailure(const ArchiveError& error) override;

    // --- Screen and link state
    // Sizes the window for a screen's available area: a comfortable size where the screen has
    // room, never more than the area less the window frame, never less than its smallest.
    void FitToScreen(const QSize& available);
    // While a live link runs: its state after the program's caption in the title, "Connect
    // to TNC..." disabled and "Disconnect" enabled; none: the caption alone, and the reverse.
    void ShowLinkState(const std::optional<QString>& state) override;

    // --- What the commands act through: loads, the ADS-B tab, the dump view, the snapshot,
    // the listener and the live link.
    LoadController& load() { return *load_; }
    AdsbPanel& adsb() { return *adsb_; }
    DumpView& dump() { return *dump_; }
    Snapshot& snapshot() { return *snapshot_; }
    LinkPanel& link() { return *link_; }
    LiveLink& live() { return *live_; }
    // The file being or last loaded; empty before the first load.
    QString CurrentFile() const;

    // --- About window: one at a time, without owner; null while none is open.
    void ShowInfo();
    InfoWindow* Info() const;

    // --- The map window (File > Map...): made at its first opening, kept until the end.
    void ShowMap();
    MapWindow* Map() const;
    // Gives the open map the elements TLE_FILE names (NORAD_ID choosing among several sets);
    // call again when TLE_FILE changes. A file that cannot be used is named in the status line.
    void LoadMapOrbit(const OrbitElements::State& state);
    // --- The history window over the archive (File > History...): made at its first opening;
    // without an archive there is none.
    void ShowHistory();
    HistoryWindow* History() const;
    // --- The passes window (File > Passes...): made at its first opening; a pass chosen in
    // it opens the history and the map on its time.
    void ShowPasses();
    PassesWindow* Passes() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // File > "Share beacons...": the sharing settings, stored in conf.ini and used at once.
    void EditSharing();
    void FlushArchive();
    QString SettingsPath() const;
    void BuildMenus();
    void BuildTabs();
    void BuildTelemetryTab(QWidget* surface);
    void BuildAdsbTab(QWidget* surface);
    void BuildDumpTab(QWidget* surface);
    void BuildChartFrame();
    void BuildBottomBar();
    void BuildControlsBeyondView();
    void ConnectBrowserAndSelection();
    void ConnectCommands(quint16 listener_port);

    // The browser moved: its frame and counter shown.
    void ShowBrowsedFrame();
    // A value was chosen: its field marked and the value charted.
    void ChooseValue(int value_index);
    void KeepSnapshotBufferOverClientArea();
    // Opens the archive the settings ask for and gives it to the session; a failure is told.
    void OpenArchive();

    Controls ui_;
    FileLocations locations_;
    Wiring wiring_;
    Session session_;
    std::unique_ptr<ArchiveService> archive_;
    // The windows' reads, on connections of their own; goes before the session it reads for.
    std::unique_ptr<ArchiveReader> archive_reader_;
    QPointer<MapWindow> map_window_;
    QPointer<HistoryWindow> history_window_;
    QPointer<PassesWindow> passes_window_;
    OrbitElements* elements_ = nullptr;
    int browser_maximum_ = 0;
    int selected_value_ = 0;
    int charted_value_ = 0;
    int shown_frame_ = 0;  // the record the value fields show; 0: none
    QHBoxLayout* bottom_bar_ = nullptr;
    MessageLog messages_;
    QPointer<MessageList> message_window_;
    QPointer<InfoWindow> info_;
    AdsbPanel* adsb_ = nullptr;
    DumpView* dump_ = nullptr;
    LoadController* load_ = nullptr;
    Snapshot* snapshot_ = nullptr;
    LinkPanel* link_ = nullptr;
    LiveLink* live_ = nullptr;
};

}  // namespace kestrin
