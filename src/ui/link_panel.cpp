#include "ui/link_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "net/link_monitor.h"
#include "ui/main_window.h"
#include "ui/window_style.h"

namespace kestrin {

LinkPanel::LinkPanel(Form1& window, quint16 port)
    : QObject(&window), window_(window), monitor_(new LinkMonitor(port, this)) {
    const Form1::Controls& ui = window.ui();
    connect(ui.Check5, &QCheckBox::clicked, this, &LinkPanel::OnCheck5Click);
    connect(ui.Timer1, &QTimer::timeout, this, &LinkPanel::LinkStateTick);
    connect(monitor_, &LinkMonitor::ListenerRestarted, ui.Timer1, qOverload<>(&QTimer::start));
    connect(monitor_, &LinkMonitor::TextReceived, this, &LinkPanel::ShowArrival);
}

void LinkPanel::OnCheck5Click() {
    const Form1::Controls& ui = window_.ui();
    if (ui.Check5->isChecked()) {
        monitor_->Listen();
        ui.Timer1->start();
    } else {
        monitor_->Close();
        ui.Timer1->stop();
    }
}

void LinkPanel::ShowArrival(const QString& piece) {
    QPlainTextEdit* text10 = window_.ui().Text10;
    shown_characters_ += piece.size();
    if (shown_characters_ > monitor_->ReceivedText().size()) {
        // The monitor has let the oldest text go: show exactly what it keeps.
        text10->setPlainText(monitor_->ReceivedText());
        shown_characters_ = monitor_->ReceivedText().size();
    } else {
        QTextCursor end(text10->document());
        end.movePosition(QTextCursor::End);
        end.insertText(piece);
    }
}

void LinkPanel::LinkStateTick() {
    const Form1::Controls& ui = window_.ui();
    const LinkStateLook look = monitor_->SocketStateText();
    ui.Label10->setText(look.text);
    if (look.colour) {
        const LinkColour& c = *look.colour;
        SetPaletteColour(ui.Shape2, QPalette::Window, QColor(c.red, c.green, c.blue));
    }
}

}  // namespace kestrin
