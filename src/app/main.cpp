// kestrin: the telemetry decoder's window.
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "model/version.h"
#include "reception/stop_signals.h"
#include "ui/common/window_style.h"
#include "ui/main/load_controller.h"
#include "ui/main/main_window.h"

int main(int argc, char* argv[]) {
    // Before Qt starts any thread, so that every thread leaves the stop signals to the loop.
    const bool blocked = kestrin::StopSignals::Block();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrin"));
    QApplication::setApplicationVersion(QString::fromLatin1(kestrin::kProgramVersion));
    // The desktop entry of the installed program, for the dock and the window switcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrin.TelemetryDecoder"));
    QApplication::setFont(kestrin::SansFont(8.25));

    kestrin::MainWindow window;
    // Logging out or a kill ends the window as File > Exit does: the archive written, the
    // recording closed. Without the signalfd the signals end the program as usual.
    kestrin::StopSignals stop_signals;
    if (!stop_signals.IsListening() && blocked) kestrin::StopSignals::Unblock();
    QObject::connect(&stop_signals, &kestrin::StopSignals::StopAsked, &window,
                     [&window] { window.close(); });

    window.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window.FitToScreen(available.size());
        // Centred, but never with its title bar above the screen's top.
        QPoint place = available.center() - window.rect().center();
        place.setY(std::max(place.y(), available.top()));
        window.move(place);
    }
    window.show();

    // Files named on the command line are loaded as if chosen in the dialog, once the
    // window is up.
    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        files << QFileInfo(argument).absoluteFilePath();
    }
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, files] { window.load().LoadPaths(files); });
    }
    return QApplication::exec();
}
