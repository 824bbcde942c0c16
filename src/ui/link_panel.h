#pragma once

#include <QObject>
#include <QString>

namespace kestrin {

class Form1;
class LinkMonitor;

// The hidden link monitor controls: Check5 switches the listener, Timer1 shows its state
// in Label10 and Shape2 once a second, Text10 shows what the peer sends.
class LinkPanel : public QObject {
    Q_OBJECT
  public:
    // `port` is the listener's port: 50050, or another one for tests.
    LinkPanel(Form1& window, quint16 port);

    // The Timer event of Timer1.
    void LinkStateTick();
    LinkMonitor& monitor() { return *monitor_; }

  private:
    void OnCheck5Click();
    void ShowArrival(const QString& piece);

    Form1& window_;
    LinkMonitor* monitor_;
    QString shown_;  // the received text as Text10 shows it (CR LF pairs as line breaks)
};

}  // namespace kestrin
