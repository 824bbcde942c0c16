#pragma once

#include <QDialog>
#include <QLineEdit>

#include "session/messages.h"

class QListWidget;

namespace kestrin {

// The status line: the newest message whole where it fits, else elided in the middle so its
// start (the file) and its end (what happened) both show; its tool tip is the whole text,
// and its text() stays the whole text. A click asks for the recent messages.
class StatusLine : public QLineEdit {
    Q_OBJECT
  public:
    explicit StatusLine(QWidget* parent = nullptr);

    // What the line paints for its text at its present width.
    QString ShownText() const;

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRect TextRect() const;
};

// The recent messages, oldest first, each after its time (UTC): a small window to read them
// in and copy from (Ctrl+C or "Copy": the chosen lines, or all of them).
class MessageList : public QDialog {
    Q_OBJECT
  public:
    explicit MessageList(QWidget* parent = nullptr);

    // Shows what `log` holds now, the newest in view.
    void ShowMessages(const MessageLog& log);
    // One line of the list: "2026-12-15 02:43:01  warning  text".
    static QString LineOf(const Message& message);
    // The text Copy puts on the clipboard.
    QString CopiedText() const;
    QListWidget* List() const { return list_; }

  private:
    void Copy() const;

    QListWidget* list_;
};

}  // namespace kestrin
