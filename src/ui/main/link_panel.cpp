#include "ui/main/link_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "net/link_monitor.h"
#include "ui/common/window_style.h"

namespace kestrin {

LinkPanel::LinkPanel(const Widgets& widgets, quint16 port, QObject* parent)
    : QObject(parent), widgets_(widgets), monitor_(new LinkMonitor(port, this)) {
    connect(widgets_.switch_box, &QCheckBox::clicked, this, &LinkPanel::SwitchListener);
    connect(widgets_.state_timer, &QTimer::timeout, this, &LinkPanel::LinkStateTick);
    connect(monitor_, &LinkMonitor::ListenerRestarted, widgets_.state_timer,
            qOverload<>(&QTimer::start));
    connect(monitor_, &LinkMonitor::TextReceived, this, &LinkPanel::ShowArrival);
    // The received text only grows at its end and loses its start; an undo history of that
    // would keep every byte ever received.
    widgets_.received->setUndoRedoEnabled(false);
}

void LinkPanel::SwitchListener() {
    if (widgets_.switch_box->isChecked()) {
        monitor_->Listen();
        widgets_.state_timer->start();
    } else {
        monitor_->Close();
        widgets_.state_timer->stop();
    }
}

void LinkPanel::ShowArrival(const QString& piece) {
    QPlainTextEdit* text10 = widgets_.received;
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
    const LinkStateLook look = monitor_->SocketStateText();
    widgets_.state_text->setText(look.text);
    if (look.colour) {
        const LinkColour& c = *look.colour;
        SetPaletteColour(widgets_.state_light, QPalette::Window, QColor(c.red, c.green, c.blue));
    }
}

}  // namespace kestrin
