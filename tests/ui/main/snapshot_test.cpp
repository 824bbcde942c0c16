#include "ui/main/snapshot.h"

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
#include <QVector>
#include <memory>
#include <optional>

#include "capture_builder.h"
#include "support/qt_files.h"
#include "ui/main/indexed_png.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"
#include "ui/main/value_chart.h"

using kestrin::MainWindow;

namespace {

const QRgb kWindowGrey = qRgb(240, 240, 240);

using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

// One beacon, so that a capture load has something to show.
QByteArray OneBeaconCapture() {
    kestrin::capture::BeaconFields fields;
    fields.values[0] = 4.5;
    return QByteArray::fromStdString(
        kestrin::capture::KissFrame(kestrin::capture::MakeBeacon(fields)));
}

// What a PNG file says of itself: its header fields and its palette with transparency.
struct PngFacts {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = -1;   // 3: indexed
    QVector<QRgb> palette;  // with the tRNS alpha of each entry (255 where it gives none)
};

std::optional<PngFacts> ReadPngFacts(const QByteArray& bytes) {
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n")) return std::nullopt;
    const auto number = [&bytes](qsizetype at) {
        return (static_cast<quint32>(static_cast<uchar>(bytes[at])) << 24) |
               (static_cast<quint32>(static_cast<uchar>(bytes[at + 1])) << 16) |
               (static_cast<quint32>(static_cast<uchar>(bytes[at + 2])) << 8) |
               static_cast<quint32>(static_cast<uchar>(bytes[at + 3]));
    };
    PngFacts facts;
    QByteArray transparency;
    for (qsizetype at = 8; at + 8 <= bytes.size();) {
        const auto length = static_cast<qsizetype>(number(at));
        const QByteArray type = bytes.mid(at + 4, 4);
        const QByteArray data = bytes.mid(at + 8, length);
        if (type == "IHDR") {
            facts.width = static_cast<int>(number(at + 8));
            facts.height = static_cast<int>(number(at + 12));
            facts.bit_depth = static_cast<uchar>(data[8]);
            facts.colour_type = static_cast<uchar>(data[9]);
        } else if (type == "PLTE") {
            for (qsizetype i = 0; i + 2 < data.size(); i += 3) {
                facts.palette << qRgb(static_cast<uchar>(data[i]), static_cast<uchar>(data[i + 1]),
                                      static_cast<uchar>(data[i + 2]));
            }
        } else if (type == "tRNS") {
            transparency = data;
        }
        at += 12 + length;
    }
    for (qsizetype i = 0; i < facts.palette.size(); ++i) {
        const int alpha = i < transparency.size() ? static_cast<uchar>(transparency[i]) : 255;
        facts.palette[i] =
            qRgba(qRed(facts.palette[i]), qGreen(facts.palette[i]), qBlue(facts.palette[i]), alpha);
    }
    return facts;
}

// The three controls that must stay out of the picture are all shown.
void VerifyControlsShown(const MainWindow& window) {
    const MainWindow::Controls& ui = window.ui();
    QVERIFY(!ui.bars->isHidden());
    QVERIFY(!ui.snapshot_button->isHidden());
    QVERIFY(!ui.browser->isHidden());
}

// True when every pixel of `area` is the window's grey.
bool PlainGrey(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != kWindowGrey) return false;
        }
    }
    return true;
}

// The files of a folder that are not the settings file.
QStringList PicturesIn(const QString& folder) {
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.removeAll("conf.ini");
    return files;
}

}  // namespace

class SnapshotTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void pictureNames_data();
    void pictureNames();
    void imagePathFolderIsKept();
    void convertedAndSaved();
    void pngThatCannotBeWritten();
    void folderNamedBmp();
    void paletteKeepsTheGreyExactly();
    void controlsLeftOutOfThePicture();
    void beforeAnyLoad();
    void inputFileIsNeverThePicture();
    void pictureThatCannotBeSaved();
    void screenshotSetting_data();
    void screenshotSetting();

  private:
    // A window whose program folder holds `conf_ini` (none when empty).
    void MakeWindow(const QByteArray& conf_ini = {});
    void Load(const QString& path);

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MainWindow> window_;
};

void SnapshotTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void SnapshotTest::cleanup() {
    window_.reset();
    folder_.reset();
}

void SnapshotTest::MakeWindow(const QByteArray& conf_ini) {
    if (!conf_ini.isEmpty()) WriteFile(folder_->filePath("conf.ini"), conf_ini);
    window_ = std::make_unique<MainWindow>(folder_->path(), nullptr, quint16{0});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void SnapshotTest::Load(const QString& path) {
    window_->load().LoadPaths({path});
    QCOMPARE(window_->CurrentFile(), path);
}

void SnapshotTest::pictureNames_data() {
    QTest::addColumn<QString>("input_name");
    QTest::addColumn<QByteArray>("input_contents");
    QTest::addColumn<QString>("picture_name");
    const QByteArray log = "\r\n";
    QTest::newRow("capture: extension becomes png")
        << "pass1.kss" << OneBeaconCapture() << "pass1.png";
    QTest::newRow("text log") << "pass1.txt" << log << "pass1.png";
    // The BMP is named with every "txt" made "bmp"; the PNG only changes its extension.
    QTest::newRow("every txt of the name") << "pass_txt1.txt" << log << "pass_bmp1.png";
    QTest::newRow("txt inside, other extension") << "my.txt.log" << log << "my.bmp.png";
    QTest::newRow("name without extension") << "capture" << log << "capture.png";
    QTest::newRow("name beyond ASCII") << QStringLiteral("\u00dcberflug.kss") << OneBeaconCapture()
                                       << QStringLiteral("\u00dcberflug.png");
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
    QCOMPARE(window_->snapshot().TakeSnapshot(), picture);
    QCOMPARE(window_->ui().status_line->text(), picture + " converted and saved");
    // The PNG alone is left: the BMP it was made from is gone.
    QCOMPARE(PicturesIn(folder_->path()), QStringList{picture_name});
    QCOMPARE(ReadFile(input), input_contents);
}

void SnapshotTest::imagePathFolderIsKept() {
    // The folder has capitals and a "txt" in its name: neither is changed.
    QVERIFY(QDir(folder_->path()).mkdir("Shots_txt"));
    const QString shots = folder_->filePath("Shots_txt") + "/";
    MakeWindow("# where the pictures go\r\n\r\n image_path = " + shots.toUtf8() + " \r\n");
    const QString input = folder_->filePath("pass1.txt");
    WriteFile(input, "\r\n");
    Load(input);

    QCOMPARE(window_->snapshot().TakeSnapshot(), shots + "pass1.png");
    QCOMPARE(PicturesIn(shots), QStringList{"pass1.png"});
}

void SnapshotTest::convertedAndSaved() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    const QImage shown = window_->ui().client->grab().toImage();

    QTest::mouseClick(window_->ui().snapshot_button, Qt::LeftButton);

    const QString png = folder_->filePath("pass1.png");
    QCOMPARE(window_->ui().status_line->text(), png + " converted and saved");
    QVERIFY(!QFile::exists(folder_->filePath("pass1.bmp")));
    VerifyControlsShown(*window_);

    // An indexed PNG of the whole client area, at most 256 colours, the grey transparent.
    const std::optional<PngFacts> facts = ReadPngFacts(ReadFile(png));
    QVERIFY(facts.has_value());
    QCOMPARE(QSize(facts->width, facts->height), window_->ui().client->size());
    QCOMPARE(facts->colour_type, 3);
    QCOMPARE(facts->bit_depth, 8);
    QVERIFY(facts->palette.size() <= 256);
    QCOMPARE(facts->palette.count(qRgba(240, 240, 240, 0)), 1);
    for (const QRgb entry : facts->palette) {
        if (entry != qRgba(240, 240, 240, 0)) QCOMPARE(qAlpha(entry), 255);
    }
    // The window's grey is transparent where it was; the rest keeps its colour.
    QImage picture;
    QVERIFY(picture.load(png, "PNG"));
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    // The status line's right end, past its text.
    const QRect line = window_->ui().status_line->geometry();
    const QPoint status_line(line.right() - 3, line.center().y());
    QCOMPARE(shown.pixel(status_line), kWindowGrey);
    QCOMPARE(qAlpha(picture.pixel(status_line)), 0);
    const QPoint field = window_->ui().rows[0].field->mapTo(window_->ui().client, QPoint(2, 2));
    QCOMPARE(picture.pixel(field), shown.pixel(field) | 0xFF000000U);
}

void SnapshotTest::pngThatCannotBeWritten() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    // A folder where the PNG would go.
    QVERIFY(QDir(folder_->path()).mkdir("pass1.png"));

    const QString bmp = folder_->filePath("pass1.bmp");
    QCOMPARE(window_->snapshot().TakeSnapshot(), bmp);
    const QString status = window_->ui().status_line->text();
    QVERIFY2(status.startsWith(bmp + " saved; " + folder_->filePath("pass1.png") +
                               " could not be written: "),
             qPrintable(status));
    QImage picture;
    QVERIFY(picture.load(bmp, "BMP"));
    QCOMPARE(picture.size(), window_->ui().client->size());
    VerifyControlsShown(*window_);
}

void SnapshotTest::folderNamedBmp() {
    // Only the picture's extension changes, never a folder that happens to be called bmp.
    QVERIFY(QDir(folder_->path()).mkpath("bmp"));
    const QString shots = folder_->filePath("bmp") + "/";
    MakeWindow("IMAGE_PATH=" + shots.toUtf8() + "\r\n");
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);

    QCOMPARE(window_->snapshot().TakeSnapshot(), shots + "pass1.png");
    QCOMPARE(window_->ui().status_line->text(), shots + "pass1.png converted and saved");
    QCOMPARE(PicturesIn(shots), QStringList{"pass1.png"});
}

void SnapshotTest::paletteKeepsTheGreyExactly() {
    // Far more than 256 colours around the grey, with a near-grey and flat patches.
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            picture.setPixel(x, y, kWindowGrey);
            picture.setPixel(x + 16, y, qRgb(239, 240, 240));
            picture.setPixel(x + 32, y, qRgb(10, 200, 30));
        }
    }
    const QImage indexed = kestrin::ToIndexedImage(picture, kWindowGrey);

    QCOMPARE(indexed.format(), QImage::Format_Indexed8);
    QVERIFY(indexed.colorCount() <= 256);
    const QVector<QRgb> table = indexed.colorTable();
    QCOMPARE(table.count(qRgba(240, 240, 240, 0)), 1);
    const int grey = static_cast<int>(table.indexOf(qRgba(240, 240, 240, 0)));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool is_grey = picture.pixel(x, y) == kWindowGrey;
            QCOMPARE(indexed.pixelIndex(x, y) == grey, is_grey);
        }
    }
    // Without dithering a flat patch keeps one colour throughout.
    for (const int left : {16, 32}) {
        for (int y = 0; y < 16; ++y) {
            for (int x = left; x < left + 16; ++x) {
                QCOMPARE(indexed.pixelIndex(x, y), indexed.pixelIndex(left, 0));
            }
        }
    }
    QCOMPARE(qAlpha(table[indexed.pixelIndex(16, 0)]), 255);
    // A picture of few colours keeps them all exactly.
    QImage few(8, 8, QImage::Format_RGB32);
    few.fill(qRgb(1, 2, 3));
    few.setPixel(3, 3, kWindowGrey);
    const QImage few_indexed = kestrin::ToIndexedImage(few, kWindowGrey);
    QCOMPARE(few_indexed.pixel(0, 0), qRgb(1, 2, 3));
    QCOMPARE(few_indexed.pixel(3, 3), qRgba(240, 240, 240, 0));
}

void SnapshotTest::controlsLeftOutOfThePicture() {
    MakeWindow();
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    const MainWindow::Controls& ui = window_->ui();
    const QImage with_controls = ui.client->grab().toImage();

    QVERIFY(!window_->snapshot().TakeSnapshot().isEmpty());

    const QImage picture =
        ui.snapshot_buffer->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), ui.client->size());
    QVERIFY(ui.snapshot_buffer->isHidden());
    // "S" and the scroll bar stand on the bare window grey: without them only grey is left.
    const QRect command1 = ui.snapshot_button->geometry();
    const QRect hscroll1 = ui.browser->geometry();
    QVERIFY(!PlainGrey(with_controls, command1));
    QVERIFY(!PlainGrey(with_controls, hscroll1));
    QVERIFY(PlainGrey(picture, command1));
    QVERIFY(PlainGrey(picture, hscroll1));
    // "B" stands beside the chart: its place is bare grey in the picture, and nothing else
    // moved while it was out (the chart is the same).
    const QRect check1(ui.bars->mapTo(ui.client, QPoint(0, 0)), ui.bars->size());
    QVERIFY(!PlainGrey(with_controls, check1));
    QVERIFY(PlainGrey(picture, check1));
    QCOMPARE(QRect(ui.bars->mapTo(ui.client, QPoint(0, 0)), ui.bars->size()), check1);
    VerifyControlsShown(*window_);
}

void SnapshotTest::beforeAnyLoad() {
    MakeWindow();
    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    QVERIFY(window_->ui().status_line->text().startsWith("no input file"));
    QVERIFY(PicturesIn(folder_->path()).isEmpty());
    VerifyControlsShown(*window_);
}

void SnapshotTest::inputFileIsNeverThePicture() {
    // A picture named after this input would be the input itself, which the converter would
    // then remove.
    const QString input = folder_->filePath("pass1.bmp");
    WriteFile(input, "\r\n");
    MakeWindow();
    Load(input);

    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    QCOMPARE(ReadFile(input), QByteArray("\r\n"));
    QVERIFY(!window_->ui().status_line->text().contains("saved"));
    VerifyControlsShown(*window_);
}

void SnapshotTest::pictureThatCannotBeSaved() {
    const QString missing = folder_->filePath("no_such_folder") + "/";
    MakeWindow("IMAGE_PATH=" + missing.toUtf8() + "\r\n");
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);

    QVERIFY(window_->snapshot().TakeSnapshot().isEmpty());
    QCOMPARE(window_->ui().status_line->text(), missing + "pass1.bmp could not be written");
    VerifyControlsShown(*window_);
}

void SnapshotTest::screenshotSetting_data() {
    QTest::addColumn<QByteArray>("conf_ini");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no settings file") << QByteArray() << true;
    QTest::newRow("no SCREENSHOT line") << QByteArray("IMAGE_PATH=/tmp/\r\n") << true;
    QTest::newRow("no") << QByteArray("SCREENSHOT = no\r\n") << false;
    QTest::newRow("yes in any case") << QByteArray("screenshot=Yes\r\n") << true;
    QTest::newRow("last line wins") << QByteArray("SCREENSHOT=YES\r\nSCREENSHOT=no\r\n") << false;
    QTest::newRow("neither yes nor no: the default")
        << QByteArray("SCREENSHOT=no\r\nSCREENSHOT=off\r\n") << true;
    QTest::newRow("comment") << QByteArray("#SCREENSHOT=no\r\n") << true;
}

void SnapshotTest::screenshotSetting() {
    QFETCH(QByteArray, conf_ini);
    QFETCH(bool, shown);
    MakeWindow(conf_ini);
    QCOMPARE(window_->ui().snapshot_button->isVisible(), shown);

    // A snapshot leaves the button as the settings made it.
    const QString input = folder_->filePath("pass1.kss");
    WriteFile(input, OneBeaconCapture());
    Load(input);
    QVERIFY(!window_->snapshot().TakeSnapshot().isEmpty());
    QCOMPARE(window_->ui().snapshot_button->isVisible(), shown);
    QVERIFY(!window_->ui().bars->isHidden());
    QVERIFY(!window_->ui().browser->isHidden());
}

QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
