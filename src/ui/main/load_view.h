#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>

#include "archive/archive.h"

class QWidget;

namespace kestrin {

// What a load shows, and where: the main window implements it, a test may fake it. The load
// controller and the live link talk to the window through this alone.
class LoadView {
  public:
    virtual ~LoadView() = default;

    // The window, as the parent of dialogs and the target of the load's paint holding.
    virtual QWidget* Window() = 0;

    // A load's reset: the 52 captions written again and the value fields emptied.
    virtual void ResetValueRows() = 0;
    // The hidden multi-line field a text log load empties.
    virtual void ClearHiddenText() = 0;
    // The load's paths, in the order they are read, for display.
    virtual void ShowInputList(const QStringList& paths) = 0;

    virtual void SetStatusText(const QString& text) = 0;
    // A warning the user must not miss among the status texts.
    virtual void TellWarning(const QString& text) { SetStatusText(text); }
    virtual void SetCounterText(const QString& text) = 0;

    // The frame browser, the value fields and the chart.
    virtual void SetBrowserMaximum(int maximum) = 0;
    virtual void FollowNewFrames(int maximum) = 0;
    virtual void ShowFrameCounter() = 0;
    virtual void ShowFrame(int n) = 0;
    // The record the browser is on (0: none), and a return to it after a load that kept
    // what was shown.
    virtual int BrowsedRecord() const { return 0; }
    virtual void ReturnToRecord(int n) { ShowFrame(n); }
    virtual void PlotSelectedValue(int value_index) = 0;
    virtual int ChartedValue() const = 0;

    // The type summary, the time span of the report rows and the count label.
    virtual void ShowTypeSummary(const QString& text) = 0;
    virtual void ShowTimeSpan(const QString& text) = 0;
    virtual void ShowReportCount(const QString& text) = 0;
    // Around a report row's insertion at its sorted position, for the list that shows them.
    virtual void ReportRowInserting(std::size_t position) = 0;
    virtual void ReportRowInserted(std::size_t position) = 0;
    // The dump text grew or was replaced.
    virtual void RefreshDump() = 0;
    // The archive could not be read (a load from the archive).
    virtual void ShowArchiveFailure(const ArchiveError& error) = 0;

    // While a live link runs: its state; none when no link runs.
    virtual void ShowLinkState(const std::optional<QString>& state) = 0;
};

}  // namespace kestrin
