#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class QPlainTextEdit;
class QTabWidget;

namespace kestrin {

class Session;

// Keeps `Text8` showing the session's dump text. Showing a large text costs far more than
// building it, so the view catches up only while it can be seen: at most every 100 ms during
// a load, and whenever its tab is brought forward. A change that comes sooner is shown when
// the 100 ms are over, so the view never stays behind once the load has ended.
class DumpView : public QObject {
    Q_OBJECT
  public:
    DumpView(const Session& session, QPlainTextEdit* text8, QTabWidget* tabs);

    // Brings the view up to date now, seen or not.
    void Refresh();
    // Brings it up to date if it is seen: now when 100 ms have passed since the last time,
    // else once they have.
    void RefreshSoon();
    // Brings it up to date now if it is seen (a load has ended).
    void RefreshIfSeen();

  private:
    bool Seen() const;

    const Session& session_;
    QPlainTextEdit* text8_;
    QTabWidget* tabs_;
    std::size_t shown_size_ = 0;  // characters of the dump text the view holds
    std::uint64_t shown_generation_ = 0;
    QElapsedTimer since_refresh_;
    QTimer catch_up_;  // the refresh a too early RefreshSoon put off
};

}  // namespace kestrin
