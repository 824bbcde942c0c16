#pragma once

#include <QObject>
#include <cstdint>

class QTabWidget;

namespace kestrin {

class DumpTextView;
class Session;

// Keeps `Text8` showing the session's dump text. The view draws straight from the text and
// only needs its index of lines brought up to date, which costs a scan of what was appended
// (or of the whole text once it was replaced). That is cheap enough to do at every call,
// whether the Dump tab is in front or not, so all three entry points catch up at once; the
// view repaints no more often than the window does. Bringing the tab forward catches up too,
// for a text changed without telling.
class DumpView : public QObject {
    Q_OBJECT
  public:
    DumpView(const Session& session, DumpTextView* text8, QTabWidget* tabs);

    // Brings the view up to date now.
    void Refresh();
    // During a load: brings the view up to date (a repaint follows with the window's next).
    void RefreshSoon();
    // When a load has ended: brings the view up to date.
    void RefreshIfSeen();

  private:
    const Session& session_;
    DumpTextView* text8_;
    std::uint64_t shown_generation_ = 0;
};

}  // namespace kestrin
