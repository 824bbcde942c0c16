/*
 * Brings a DumpTextView's line index up to date with the store's dump text: rebuilt at
 * construction and on a new dump generation, otherwise extended; every tab switch refreshes.
 */
#include "ui/main/dump_view.h"

#include <QTabWidget>

#include "model/frame_store.h"
#include "ui/main/dump_text_view.h"

namespace kestrin {

DumpView::DumpView(const FrameStore& store, DumpTextView* text8, QTabWidget* tabs)
    : QObject(text8), store_(store), text8_(text8) {
    shown_generation_ = store_.DumpGeneration();
    text8_->RebuildIndex();
    connect(tabs, &QTabWidget::currentChanged, this, &DumpView::Refresh);
}

void DumpView::Refresh() {
    // A text shorter than what was indexed was replaced, even under the same generation.
    if (store_.DumpGeneration() != shown_generation_ ||
        store_.DumpText().size() < text8_->IndexedSize()) {
        text8_->RebuildIndex();
    } else {
        // The dump text only grows between replacements: index what was added.
        text8_->ExtendIndex();
    }
    shown_generation_ = store_.DumpGeneration();
}

}  // namespace kestrin
