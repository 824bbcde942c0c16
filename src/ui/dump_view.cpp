/*
 * Brings a DumpTextView's line index up to the session's dump text. It remembers the dump
 * generation it last indexed, which decides between a full rebuild and indexing only the appended
 * text.
 */
#include "ui/dump_view.h"

#include <QTabWidget>

#include "model/session.h"
#include "ui/dump_text_view.h"

namespace kestrin {

DumpView::DumpView(const Session& session, DumpTextView* text8, QTabWidget* tabs)
    : QObject(text8), session_(session), text8_(text8) {
    shown_generation_ = session_.DumpGeneration();
    text8_->RebuildIndex();
    connect(tabs, &QTabWidget::currentChanged, this, &DumpView::Refresh);
}

void DumpView::Refresh() {
    // A new generation means the text was replaced, and a text shorter than the index cannot have
    // grown; either way the index starts over.
    if (session_.DumpGeneration() != shown_generation_ ||
        session_.DumpText().size() < text8_->IndexedSize()) {
        text8_->RebuildIndex();
    } else {
        // The dump text only grows between replacements: index what was added.
        text8_->ExtendIndex();
    }
    shown_generation_ = session_.DumpGeneration();
}

void DumpView::RefreshSoon() {
    Refresh();
}

void DumpView::RefreshIfSeen() {
    Refresh();
}

}  // namespace kestrin
