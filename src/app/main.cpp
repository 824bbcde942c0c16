// kestrin: the telemetry decoder's window.
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include "ui/main_window.h"
#include "ui/window_style.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrin"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));
    QApplication::setFont(kestrin::SansFont(8.25));

    kestrin::Form1 window;
    // Files named on the command line are loaded by the window once it is up.
    window.SetCommandLineFiles(QApplication::arguments().mid(1));

    window.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    return QApplication::exec();
}
