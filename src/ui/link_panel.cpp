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
    // The received text only grows at its end and loses its start; an undo history of that
    // would keep every byte ever received.
    ui.Text10->setUndoRedoEnabled(false);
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
    const QString& kept = monitor_->ReceivedText();
    // What the monitor let go of to stay within its bound, from what was shown plus the piece.
    const qsizetype cut = shown_.size() + piece.size() - kept.size();
    if (cut > shown_.size()) {
        // The piece alone is more than the bound: nothing shown before is kept.
        text10->setPlainText(kept);
    } else {
        // Append and trim in place: rewriting the whole text per arrival would cost the
        // window up to hundreds of milliseconds for every piece once the bound is reached.
        QTextCursor cursor(text10->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(piece);
        if (cut > 0) {
            // The text field holds a CR LF pair as one line break.
            const QStringView gone = QStringView(shown_).left(cut);
            cursor.setPosition(0);
            cursor.setPosition(static_cast<int>(cut - gone.count(u"\r\n")),
                               QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    shown_ = kept;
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
