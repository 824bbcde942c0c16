/*
 * Tests the main window's snapshot feature with Qt Test. Each test builds a window over a fresh
 * temporary program folder, optionally with a settings file, and loads an input file. It then asks
 * for a snapshot, either directly through TakeSnapshot or by clicking Command1. Outside replaces
 * the external program launch and the message box with recorders, so a test can check the program
 * and argument list, and the messages shown, without starting anything. The checks cover the
 * picture's name and folder, its pixels with three controls kept out of it, refusals before a load
 * or when the picture would be the input itself, an unwritable folder and the SCREENSHOT setting.
 */
#include "ui/snapshot.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "capture_builder.h"
#include "support/qt_files.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"

using kestrin::Form1;

namespace {

// The exact background colour of a grabbed client area, which PlainGrey compares against.
// convertedAndSaved expects the same three components as the converter's transparent colour.
const QRgb kWindowGrey = qRgb(240, 240, 240);

using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

// One beacon, so that a capture load has something to show.
QByteArray OneBeaconCapture() {
    // Only value 0 is set and the rest keep their defaults. KissFrame then wraps the beacon into
    // the bytes written as the .kss input.
    kestrin::capture::BeaconFields fields;
    fields.values[0] = 4.5;
    return QByteArray::fromStdString(
        kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields)));
}

// What the snapshot asked the system to start, and the messages it showed.
struct Outside {
    // This is the starter's return value. converterMissing sets it to false after loading to play
    // a converter that cannot be started.
    bool converter_found = true;
    // It stays empty until the starter is called, so has_value() tells whether a conversion was
    // attempted at all.
    std::optional<QString> program;
    QStringList arguments;
    QStringList messages;  // "title: text"

    // The lambdas capture this, so this Outside must outlive the window's use of them. cleanup
    // destroys the window before the test object goes. Attach must run before any snapshot, or the
    // real starter and message box would be used.
    void Attach(Form1& window) {
        window.snapshot().SetProgramStarter([this](const QString& name, const QStringList& args) {
            program = name;
            arguments = args;
            return converter_found;
        });
        window.snapshot().SetMessageShower(
            [this](const QString& title, const QString& text) { messages << title + ": " + text; });
    }
};

// The three controls that must stay out of the picture are all shown.
void VerifyControlsShown(const Form1& window) {
    // isHidden reads each widget's own hidden flag, so the check does not depend on whether the
    // window itself is on screen.
    const Form1::Controls& ui = window.ui();
    QVERIFY(!ui.Check1->isHidden());
    QVERIFY(!ui.Command1->isHidden());
    QVERIFY(!ui.HScroll1->isHidden());
}

// True when every pixel of `area` is the window's grey.
bool PlainGrey(const QImage& image, const QRect& area) {
    // QRect's bottom() and right() are the last pixel inside, so the loops are inclusive: a 10x4
    // rect at the origin visits x 0..9 and y 0..3. The area must lie inside the image.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != kWindowGrey) return false;
        }
    }
    return true;
}

// The files of a folder that are not the settings file.
QStringList PicturesIn(const QString& folder) {
    // QDir::Files leaves out subfolders such as "inputs", and conf.ini is dropped so a folder with
    // settings still compares as pictures only.
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll("conf.ini");
    return files;
}

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, and a slot
// named X_data supplies the rows of slot X.
class SnapshotTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void pictureNames_data();
    void pictureNames();
    void imagePathFolderIsKept();
    void convertedAndSaved();
    void converterMissing();
    void controlsLeftOutOfThePicture();
    void beforeAnyLoad();
    void inputFileIsNeverThePicture();
    void pictureThatCannotBeSaved();
    void screenshotSetting_data();
    void screenshotSetting();

  private:
    // A window whose program folder holds `conf_ini` (none when empty), with the converter
    // and the message box replaced by `outside_`.
    void MakeWindow(const QByteArray& conf_ini = {});
    // Loads one file and fails unless it became the current file, so every later snapshot has an
    // input.
    void Load(const QString& path);

    // This is the program folder: conf.ini is read from it, and without image_path the pictures
    // are written into it.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<Form1> window_;
    Outside outside_;
};

void SnapshotTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // Recordings from the previous test are cleared in place, so the object the next window's
    // lambdas capture stays the same.
    outside_ = Outside{};
}

void SnapshotTest::cleanup() {
    // The window goes first, so nothing still uses files in the folder when QTemporaryDir deletes
    // it.
    window_.reset();
    folder_.reset();
}

void SnapshotTest::MakeWindow(const QByteArray& conf_ini) {
    // An empty argument writes no file at all, which is the "no settings file" row of
    // screenshotSetting.
    if (!conf_ini.isEmpty()) WriteFile(folder_->filePath("conf.ini"), conf_ini);
    window_ = std::make_unique<Form1>(folder_->path(), nullptr, quint16{0});
    // Attached before show and any load, so no snapshot can reach the real converter or message
    // box.
    outside_.Attach(*window_);
    window_->show();
    // Waits until the window is exposed, so grabs render real pixels rather than an unpainted
    // area.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void SnapshotTest::Load(const QString& path) {
    window_->load().LoadFiles({path});
    QCOMPARE(window_->CurrentFile(), path);
}

void SnapshotTest::pictureNames_data() {
    QTest::addColumn<QString>("input_name");
    QTest::addColumn<QByteArray>("input_contents");
    QTest::addColumn<QString>("picture_name");
    // A text log holding only a line break is enough to be loaded.
    const QByteArray log = "\r\n";
    QTest::newRow("capture: extension becomes bmp")
        << "pass1.kss" << OneBeaconCapture() << "pass1.bmp";
    QTest::newRow("text log") << "pass1.txt" << log << "pass1.bmp";
    // Every "txt" in the name is replaced, not only the extension: pass_txt1.txt becomes
    // pass_bmp1.bmp.
    QTest::newRow("every txt of the name") << "pass_txt1.txt" << log << "pass_bmp1.bmp";
    // With "txt" inside and another extension, only that "txt" changes and ".log" stays:
    // my.txt.log becomes my.bmp.log.
    QTest::newRow("txt inside, other extension") << "my.txt.log" << log << "my.bmp.log";
    // A name without extension gets ".bmp" appended.
    QTest::newRow("name without extension") << "capture" << log << "capture.bmp";
    // A non-ASCII name must come through the renaming and the file system unchanged.
    QTest::newRow("name beyond ASCII") << QStringLiteral("\u00dcberflug.kss") << OneBeaconCapture()
                                       << QStringLiteral("\u00dcberflug.bmp");
}

void SnapshotTest::pictureNames() {
    QFETCH(QString, input_name);
    QFETCH(QByteArray, input_contents);
    QFETCH(QString, picture_name);
    // The inputs lie in their own folder; the pictures go to the program folder.
    QVERIFY(QDir(folder_->path()).mkdir("inputs"));
    const QString input = folder_->filePath("inputs/" + input_name);
    WriteFile(input, input_contents);
    MakeWindow();
    Load(input);

    const QString picture = folder_->filePath(picture_name);
    // TakeSnapshot returns the path of the written picture, or an empty string when none was
    // written.
    QCOMPARE(window_->snapshot().TakeSnapshot(), picture);
    QVERIFY(QFile::exists(picture));
    // Index 10 is the last of the eleven arguments checked in convertedAndSaved, the picture's
    // path.
    QCOMPARE(outside_.arguments.value(10), picture);
    // Every "bmp" of the path names the converted picture.
    QCOMPARE(window_->ui().Text4->text(),
             QString(picture).replace("bmp", "png") + " converted and saved");
    // Only the picture lands in the program folder: the fake starter writes no converted file, and
    // conf.ini is filtered out.
    QCOMPARE(PicturesIn(folder_->path()), QStringList{picture_name});
    // The input file must be left exactly as written.
    QCOMPARE(ReadFile(input), input_contents);
}

void SnapshotTest::imagePathFolderIsKept() {
    // The folder has capitals and a "txt" in its name: neither is changed.
    QVERIFY(QDir(folder_->path()).mkdir("Shots_txt"));
    const QString shots = folder_->filePath("Shots_txt") + "/";
    // The settings have a comment line, a blank line, spaces around key, '=' and value, and a
    // trailing space. The expected path shows the value is trimmed, and the trailing '/' means the
    // name is appended directly.
    MakeWindow("# where the pictures go\r\n\r\n image_path = " + shots.toUtf8() + " \r\n");
    const QString input = folder_->filePath("pass1.txt");
    WriteFile(input, "\r\n");
    Load(input);

    QCOMPARE(window_->snapshot().TakeSnapshot(), shots + "pass1.bmp");
    QVERIFY(QFile::exists(shots + "pass1.bmp"));
}

void SnapshotTest::convertedAndSaved() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);

    // Clicking Command1 takes the same snapshot as calling TakeSnapshot.
    QTest::mouseClick(window_->ui().Command1, Qt::LeftButton);

    const QString bmp = folder_->filePath("pass1.bmp");
    // The converter gets the path as one argument of a list, never through a shell.
    QCOMPARE(outside_.program, std::optional<QString>("nconvert"));
    QCOMPARE(outside_.arguments, (QStringList{"-out", "png", "-transpcolor", "240", "240", "240",
                                              "-colors", "256", "-quiet", "-D", bmp}));
    // Only after the starter reports success does Text4 name the converted file.
    QCOMPARE(window_->ui().Text4->text(), folder_->filePath("pass1.png") + " converted and saved");
    QVERIFY(outside_.messages.isEmpty());
    VerifyControlsShown(*window_);

    // A BMP picture of the whole client area.
    QImage picture;
    // The explicit "BMP" format makes the load fail unless the file really is a BMP, not just
    // named .bmp.
    QVERIFY(picture.load(bmp, "BMP"));
    // The client area has a fixed size, and the picture covers all of it, no more and no less.
    QCOMPARE(picture.size(), QSize(749, 845));
    QCOMPARE(picture.size(), window_->ui().client->size());
}

void SnapshotTest::converterMissing() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    // Set after the load and before the click, so only the conversion sees a missing converter.
    outside_.converter_found = false;

    QTest::mouseClick(window_->ui().Command1, Qt::LeftButton);

    QCOMPARE(outside_.messages, QStringList{"Error: nconvert.exe not found"});
    const QString bmp = folder_->filePath("pass1.bmp");
    // Without a converter, the BMP alone is reported as saved and stays on disk.
    QCOMPARE(window_->ui().Text4->text(), bmp + " saved");
    QVERIFY(QFile::exists(bmp));
    VerifyControlsShown(*window_);
}

void SnapshotTest::controlsLeftOutOfThePicture() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    const Form1::Controls& ui = window_->ui();
    // Grabbed before the snapshot, with all three controls still painted.
    const QImage with_controls = ui.client->grab().toImage();

    QVERIFY(!window_->snapshot().TakeSnapshot().isEmpty());

    // The snapshot ends up as Picture2's pixmap. Converting to RGB32 makes the pixel comparisons
    // use one format.
    const QImage picture = ui.Picture2->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), ui.client->size());
    QVERIFY(ui.Picture2->isHidden());
    // "S" and the scroll bar stand on the bare window grey: without them only grey is left.
    const QRect command1 = ui.Command1->geometry();
    const QRect hscroll1 = ui.HScroll1->geometry();
    // These two guards make sure the areas really show the controls in a normal grab; otherwise
    // the plain-grey checks below would pass trivially.
    QVERIFY(!PlainGrey(with_controls, command1));
    QVERIFY(!PlainGrey(with_controls, hscroll1));
    QVERIFY(PlainGrey(picture, command1));
    QVERIFY(PlainGrey(picture, hscroll1));
    // "B" lies over the chart: its place shows the chart, as it does with "B" hidden.
    const QRect check1(ui.Check1->mapTo(ui.client, QPoint(0, 0)), ui.Check1->size());
    // Hide, grab, then show again, so the reference holds the chart under Check1 and
    // VerifyControlsShown still passes at the end.
    ui.Check1->hide();
    const QImage without_check1 = ui.client->grab().toImage();
    ui.Check1->show();
    // A guard: Check1 must change its area, or the comparison below would prove nothing.
    QVERIFY(with_controls.copy(check1) != without_check1.copy(check1));
    QCOMPARE(picture.copy(check1),
             without_check1.copy(check1).convertToFormat(QImage::Format_RGB32));
    VerifyControlsShown(*window_);
}

void SnapshotTest::beforeAnyLoad() {
    MakeWindow();
    // Before any load there is no input, so no picture is written and nothing is started.
    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    // Only the start of the status text is fixed.
    QVERIFY(window_->ui().Text4->text().startsWith("no input file"));
    QVERIFY(PicturesIn(folder_->path()).isEmpty());
    QVERIFY(!outside_.program.has_value());
    QVERIFY(outside_.messages.isEmpty());
    VerifyControlsShown(*window_);
}

void SnapshotTest::inputFileIsNeverThePicture() {
    // A picture named after this input would be the input itself, which the converter would
    // then remove.
    const QString input = folder_->filePath("pass1.bmp");
    WriteFile(input, "\r\n");
    MakeWindow();
    Load(input);

    // The picture's path would equal the input's path, so the snapshot is refused with an empty
    // path.
    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    QCOMPARE(ReadFile(input), QByteArray("\r\n"));
    QVERIFY(!outside_.program.has_value());
    QVERIFY(!window_->ui().Text4->text().contains("saved"));
    VerifyControlsShown(*window_);
}

void SnapshotTest::pictureThatCannotBeSaved() {
    const QString missing = folder_->filePath("no_such_folder") + "/";
    // The key is in capitals here and in lower case in imagePathFolderIsKept, so both spellings
    // are read.
    MakeWindow("IMAGE_PATH=" + missing.toUtf8() + "\r\n");
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);

    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    // The failure names the full path that could not be written.
    QCOMPARE(window_->ui().Text4->text(), missing + "pass1.bmp could not be written");
    // No conversion is attempted once the BMP could not be written.
    QVERIFY(!outside_.program.has_value());
    VerifyControlsShown(*window_);
}

void SnapshotTest::screenshotSetting_data() {
    QTest::addColumn<QByteArray>("conf_ini");
    QTest::addColumn<bool>("shown");
    // Without a settings file, or without a SCREENSHOT line, the button is shown.
    QTest::newRow("no settings file") << QByteArray() << true;
    QTest::newRow("no SCREENSHOT line") << QByteArray("IMAGE_PATH=/tmp/\r\n") << true;
    QTest::newRow("no") << QByteArray("SCREENSHOT = no\r\n") << false;
    // The value's case does not matter.
    QTest::newRow("yes in any case") << QByteArray("screenshot=Yes\r\n") << true;
    // When the key appears twice, the last line decides.
    QTest::newRow("last line wins") << QByteArray("SCREENSHOT=YES\r\nSCREENSHOT=off\r\n") << false;
    // A line starting with '#' is ignored, so this file still shows the button.
    QTest::newRow("comment") << QByteArray("#SCREENSHOT=no\r\n") << true;
}

void SnapshotTest::screenshotSetting() {
    QFETCH(QByteArray, conf_ini);
    QFETCH(bool, shown);
    MakeWindow(conf_ini);
    // isVisible is used here, not isHidden, because Command1 may be hidden by the settings; for
    // the same reason VerifyControlsShown is not used in this test.
    QCOMPARE(window_->ui().Command1->isVisible(), shown);

    // A snapshot leaves the button as the settings made it.
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    // A snapshot still works with the button hidden, and afterwards it restores each control to
    // how it was before.
    QVERIFY(!window_->snapshot().TakeSnapshot().isEmpty());
    QCOMPARE(window_->ui().Command1->isVisible(), shown);
    QVERIFY(!window_->ui().Check1->isHidden());
    QVERIFY(!window_->ui().HScroll1->isHidden());
}

QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
