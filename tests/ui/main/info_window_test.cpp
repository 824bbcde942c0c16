/*
 * Checks the Info window as the constructor builds it: its fixed size and white look, the label
 * texts and fonts, the addresses styled like links, the picture, where each control sits, that no
 * text is cut off, and that closing the window deletes it. Each slot builds its own InfoWindow and
 * finds controls through findChild by object name, so the names Frame1, Label1 to Label11 and
 * Image1 are what ties these checks to the window; renaming a control breaks the lookups.
 */
#include "ui/main/info_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "support/qt_events.h"

using kestrin::InfoWindow;

class InfoWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void windowSettings();
    void texts();
    void addressesLookLikeLinks();
    void picture();
    void controlPlaces_data();
    void controlPlaces();
    void textsAreNotClipped();
    void closingDiscardsIt();
};

void InfoWindowTest::windowSettings() {
    InfoWindow info;
    QCOMPARE(info.windowTitle(), QStringLiteral("Info"));
    QCOMPARE(info.size(), QSize(575, 315));
    // Equal minimum and maximum sizes make the window impossible to resize, and without the
    // maximize and minimize hints its title bar offers only the close button.
    QCOMPARE(info.minimumSize(), info.maximumSize());
    QVERIFY(!(info.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(info.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(info.isWindow());
    // With no parent it is a top-level window of its own, not a child drawn inside the main
    // window.
    QVERIFY(info.parentWidget() == nullptr);
    QVERIFY(!info.windowIcon().isNull());
    QCOMPARE(info.palette().color(QPalette::Window), QColor(Qt::white));
    // The frame and the labels inside it are white like the window.
    auto* frame = info.findChild<QGroupBox*>(QStringLiteral("Frame1"));
    QVERIFY(frame != nullptr);
    QVERIFY(frame->title().isEmpty());
    QCOMPARE(frame->palette().color(QPalette::Window), QColor(Qt::white));
}

void InfoWindowTest::texts() {
    InfoWindow info;
    auto* title = info.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(title != nullptr);
    QCOMPARE(title->text(), QStringLiteral("KESTRIN Telemetry Decoder"));
    QCOMPARE(title->font().pointSizeF(), 13.5);

    auto* version = info.findChild<QLabel*>(QStringLiteral("Label2"));
    QVERIFY(version != nullptr);
    QCOMPARE(version->text(), QStringLiteral("Version 1.5.1    (20 September 2016)"));
    QVERIFY(version->alignment() & Qt::AlignHCenter);

    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("Label6"))->text(),
             QStringLiteral("Homepage:"));
    QCOMPARE(info.findChild<QLabel*>(QStringLiteral("Label7"))->text(), QStringLiteral("e-mail:"));

    auto* disclaimer = info.findChild<QLabel*>(QStringLiteral("Label11"));
    QVERIFY(disclaimer != nullptr);
    const QString text = disclaimer->text();
    // Comparing the text with its upper-case form checks that the whole disclaimer is in capitals
    // without spelling it out; the loop then checks its key clauses one by one.
    QCOMPARE(text, text.toUpper());
    for (const char* phrase : {"WITHOUT ANY WARRANTY", "MERCHANTABILITY", "FITNESS", "DISCLAIMED",
                               "DAMAGES", "LOSS OF USE, DATA OR PROFITS", "USE OR PERFORMANCE"}) {
        QVERIFY2(text.contains(QLatin1String(phrase)), phrase);
    }
    // Word wrap is needed because the disclaimer is one long text in a label 561 pixels wide;
    // textsAreNotClipped checks that the wrapped lines fit its height.
    QVERIFY(disclaimer->wordWrap());
    QCOMPARE(disclaimer->palette().color(QPalette::WindowText), QColor(128, 128, 128));
}

void InfoWindowTest::addressesLookLikeLinks() {
    InfoWindow info;
    for (const char* name : {"Label4", "Label5"}) {
        auto* address = info.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY(address != nullptr);
        QVERIFY(!address->text().isEmpty());
        QVERIFY(address->text().contains(QStringLiteral("example.org")));
        QVERIFY(address->font().underline());
        QCOMPARE(address->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // No click action: plain text, no link handling.
        QVERIFY(!address->openExternalLinks());
        // With AutoText and no '<' in the text, Qt takes the label as plain text, so nothing
        // renders as a link; the blue underline only looks like one.
        QCOMPARE(address->textFormat(), Qt::AutoText);
        QVERIFY(!address->text().contains(QLatin1Char('<')));
    }
    // Label5 is taken to be the e-mail address, hence the '@'.
    QVERIFY(info.findChild<QLabel*>(QStringLiteral("Label5"))->text().contains('@'));
}

void InfoWindowTest::picture() {
    InfoWindow info;
    auto* image = info.findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image != nullptr);
    // This size matches the 300 x 203 place checked in controlPlaces, so the picture fills its
    // label unscaled.
    QCOMPARE(image->pixmap().size(), QSize(300, 203));
}

void InfoWindowTest::controlPlaces_data() {
    // Pixels from the layout's twips at 15 per pixel.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("title") << "Label1" << QRect(16, 8, 257, 25);
    QTest::newRow("frame") << "Frame1" << QRect(8, 96, 233, 41);
    // The version label is a child of Frame1, so this place is measured from the frame's corner,
    // not the window's.
    QTest::newRow("version, in the frame") << "Label2" << QRect(8, 16, 209, 17);
    QTest::newRow("homepage caption") << "Label6" << QRect(8, 152, 57, 17);
    QTest::newRow("homepage") << "Label4" << QRect(72, 152, 121, 17);
    QTest::newRow("e-mail caption") << "Label7" << QRect(8, 168, 41, 17);
    QTest::newRow("e-mail") << "Label5" << QRect(72, 168, 121, 17);
    QTest::newRow("picture") << "Image1" << QRect(272, 0, 300, 203);
    QTest::newRow("disclaimer") << "Label11" << QRect(8, 208, 561, 97);
}

void InfoWindowTest::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    InfoWindow info;
    auto* widget = info.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    // geometry() is in the parent's coordinates, so controls inside Frame1 are compared against
    // the frame.
    QCOMPARE(widget->geometry(), place);
}

void InfoWindowTest::textsAreNotClipped() {
    InfoWindow info;
    for (const char* name : {"Label1", "Label2", "Label4", "Label5", "Label6", "Label7"}) {
        auto* label = info.findChild<QLabel*>(QString::fromLatin1(name));
        // The size hint's width is what a single line of text needs; wider glyphs in the font
        // would fail here rather than show text cut off.
        QVERIFY2(label->sizeHint().width() <= label->width(), name);
    }
    auto* disclaimer = info.findChild<QLabel*>(QStringLiteral("Label11"));
    // heightForWidth gives the height the wrapped disclaimer needs at its fixed width, which must
    // fit in the label's 97 pixels.
    QVERIFY(disclaimer->heightForWidth(disclaimer->width()) <= disclaimer->height());
}

void InfoWindowTest::closingDiscardsIt() {
    // QPointer becomes null when its widget is deleted, so it can watch the deletion without
    // dangling.
    QPointer<InfoWindow> info = new InfoWindow;
    QVERIFY(info->testAttribute(Qt::WA_DeleteOnClose));
    info->show();
    info->close();
    // With WA_DeleteOnClose, close() only schedules a deleteLater, so pending deferred deletes
    // must run before the pointer can turn null.
    kestrin::testing_support::FlushDeletes();
    QVERIFY(info.isNull());
}

QTEST_MAIN(InfoWindowTest)
#include "info_window_test.moc"
