#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace kestrin {

class LinkMonitor;

// The hidden link monitor controls: Check5 switches the listener, Timer1 shows its state
// in Label10 and Shape2 once a second, Text10 shows what the peer sends.
class LinkPanel : public QObject {
    Q_OBJECT
  public:
    struct Widgets {
        QCheckBox* switch_box = nullptr;     // Check5
        QTimer* state_timer = nullptr;       // Timer1
        QLabel* state_text = nullptr;        // Label10
        QFrame* state_light = nullptr;       // Shape2
        QPlainTextEdit* received = nullptr;  // Text10
    };

    // `port` is the listener's port: 50050, or another one for tests.
    LinkPanel(const Widgets& widgets, quint16 port, QObject* parent);

    // The Timer event of Timer1.
    void LinkStateTick();
    LinkMonitor& monitor() { return *monitor_; }

  private:
    // Check5's click: the listener opened or closed as the box says.
    void SwitchListener();
    void ShowArrival(const QString& piece);

    Widgets widgets_;
    LinkMonitor* monitor_;
    QString shown_;  // the received text as Text10 shows it (CR LF pairs as line breaks)
};

}  // namespace kestrin
