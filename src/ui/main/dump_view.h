#pragma once

#include <QObject>
#include <cstdint>

class QTabWidget;

namespace kestrin {

class DumpTextView;
class FrameStore;

// Keeps `Text8` showing the store's dump text. The view draws straight from the text and
// only needs its index of lines brought up to date, which costs a scan of what was appended
// (or of the whole text once it was replaced). That is cheap enough to do whenever the text
// may have changed, whether the Dump tab is in front or not; the view repaints no more often
// than the window does. Bringing the tab forward catches up too, for a text changed without
// telling.
class DumpView : public QObject {
    Q_OBJECT
  public:
    DumpView(const FrameStore& store, DumpTextView* text8, QTabWidget* tabs);

    // Brings the view up to date now.
    void Refresh();

  private:
    const FrameStore& store_;
    DumpTextView* text8_;
    std::uint64_t shown_generation_ = 0;
};

}  // namespace kestrin
