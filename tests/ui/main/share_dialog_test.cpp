#include "ui/main/share_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "support/qt_files.h"

using kestrin::Settings;
using kestrin::ShareDialog;
using kestrin::testing_support::ReadFile;
using kestrin::testing_support::WriteFile;

namespace {

template <typename Widget>
Widget* Child(const ShareDialog& dialog, const char* name) {
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) qWarning("no %s", name);
    return widget;
}

// Fills the fields as a user types them and presses OK.
void Submit(ShareDialog& dialog, const QString& urls, const QString& norad_id,
            const QString& callsign, const QString& latitude, const QString& longitude) {
    Child<QPlainTextEdit>(dialog, "sidsUrls")->setPlainText(urls);
    Child<QLineEdit>(dialog, "noradId")->setText(norad_id);
    Child<QLineEdit>(dialog, "callsign")->setText(callsign);
    Child<QLineEdit>(dialog, "latitude")->setText(latitude);
    Child<QLineEdit>(dialog, "longitude")->setText(longitude);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

class ShareDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void showsTheCurrentSettings() {
        Settings current;
        current.sids_urls = {"https://a.example/sids", "http://b.example/"};
        current.norad_id = "59051";
        current.callsign = "DL1ABC";
        current.latitude = "48.1372";
        current.longitude = "11.5753E";
        ShareDialog dialog(current, QStringLiteral("/nonexistent/conf.ini"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Share beacons"));
        QCOMPARE(Child<QPlainTextEdit>(dialog, "sidsUrls")->toPlainText(),
                 QStringLiteral("https://a.example/sids\nhttp://b.example/"));
        QCOMPARE(Child<QLineEdit>(dialog, "noradId")->text(), QStringLiteral("59051"));
        QCOMPARE(Child<QLineEdit>(dialog, "callsign")->text(), QStringLiteral("DL1ABC"));
        QCOMPARE(Child<QLineEdit>(dialog, "latitude")->text(), QStringLiteral("48.1372"));
        QCOMPARE(Child<QLineEdit>(dialog, "longitude")->text(), QStringLiteral("11.5753E"));
    }

    void wrongValuesKeepItOpenWithTheStationsMessages() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("conf.ini"));
        ShareDialog dialog(Settings(), path);
        dialog.show();
        Submit(dialog, QStringLiteral("ftp://a.example/"), QStringLiteral("59051"), QString(),
               QStringLiteral("91"), QStringLiteral("11.5"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int{QDialog::Rejected});
        auto* problems = Child<QLabel>(dialog, "problems");
        QVERIFY(problems->isVisibleTo(&dialog));
        QCOMPARE(problems->text(),
                 QStringLiteral("The server address \"ftp://a.example/\" is not an http or https "
                                "URL.\nSharing needs the station's callsign.\nThe latitude 91 is "
                                "outside -90..90 degrees."));
        QCOMPARE(problems->textFormat(), Qt::PlainText);  // they quote what was typed
        QVERIFY(!QFile::exists(path));

        Settings archive_off;
        archive_off.archive_on = false;
        ShareDialog without_archive(archive_off, path);
        without_archive.show();
        Submit(without_archive, QStringLiteral("https://a.example/"), QStringLiteral("1"),
               QStringLiteral("DL1ABC"), QStringLiteral("1"), QStringLiteral("2"));
        QVERIFY(without_archive.isVisible());
        QVERIFY(Child<QLabel>(without_archive, "problems")
                    ->text()
                    .startsWith(QStringLiteral("Sharing needs the beacon archive")));
    }

    void storesTheValuesInConfIniKeepingItsOtherLines() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("conf.ini"));
        WriteFile(path, "# my station\r\nTNC_PORT = 8100\r\nCALLSIGN = OLD\r\nSCREENSHOT=yes\r\n");
        Settings current;
        current.tnc_port = 8100;
        ShareDialog dialog(current, path);
        dialog.show();
        Submit(dialog, QStringLiteral(" https://a.example/sids\n\nhttp://b.example/ "),
               QStringLiteral(" 59051"), QStringLiteral("DL1ABC/P"), QStringLiteral("33.86S"),
               QStringLiteral("151.2"));
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(ReadFile(path),
                 QByteArray("# my station\r\nTNC_PORT = 8100\r\nCALLSIGN=DL1ABC/P\r\n"
                            "SCREENSHOT=yes\r\nSIDS_URL=https://a.example/sids "
                            "http://b.example/\r\nNORAD_ID=59051\r\nLATITUDE=33.86S\r\n"
                            "LONGITUDE=151.2\r\n"));
        QCOMPARE(dialog.Values().tnc_port, 8100);
        QCOMPARE(dialog.Values().sids_urls.size(), std::size_t{2});
        QCOMPARE(dialog.Sharing().station.latitude_deg, -33.86);
        QCOMPARE(dialog.Sharing().ServerNames().front(), std::string("https://a.example/sids"));
        // Nothing secret in it: the file keeps the permissions a new file gets.
        QVERIFY(QFile::permissions(path) & QFile::ReadOther);
    }

    void aPasswordMakesTheFileReadableByItsOwnerOnly() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("conf.ini"));
        WriteFile(path, "TNC_HOST = tnc.local\n");
        QVERIFY(QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        ShareDialog dialog(Settings(), path);
        dialog.show();
        Submit(dialog, QStringLiteral("https://kiel:secret@a.example/sids"), QStringLiteral("1"),
               QStringLiteral("DL1ABC"), QStringLiteral("1"), QStringLiteral("2"));
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(ReadFile(path).contains("SIDS_URL=https://kiel:secret@a.example/sids\n"));
        QVERIFY(dialog.Sharing().HoldsCredentials());
    }

    void noServersSwitchSharingOffWithoutAskingForTheRest() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("conf.ini"));
        Settings current;
        current.sids_urls = {"https://a.example/sids"};
        ShareDialog dialog(current, path);
        dialog.show();
        Submit(dialog, QString(), QString(), QString(), QString(), QString());
        QCOMPARE(dialog.result(), int{QDialog::Accepted});
        QVERIFY(!dialog.Sharing().On());
        QVERIFY(dialog.Values().sids_urls.empty());
        QVERIFY(ReadFile(path).startsWith("SIDS_URL=\r\n"));
    }

    void aFileThatCannotBeWrittenKeepsItOpen() {
        QTemporaryDir folder;
        // A folder where the file should be: it can be neither read nor replaced.
        const QString path = folder.filePath(QStringLiteral("conf.ini"));
        QVERIFY(QDir().mkpath(path));
        ShareDialog dialog(Settings(), path);
        dialog.show();
        Submit(dialog, QString(), QString(), QStringLiteral("DL1ABC"), QString(), QString());
        QVERIFY(dialog.isVisible());
        QVERIFY2(Child<QLabel>(dialog, "problems")->text().startsWith(path),
                 qPrintable(Child<QLabel>(dialog, "problems")->text()));
    }
};

}  // namespace

QTEST_MAIN(ShareDialogTest)
#include "share_dialog_test.moc"
