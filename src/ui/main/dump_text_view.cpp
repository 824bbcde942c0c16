/*
 * Shows a byte text read-only in a grid of fixed-width cells, wrapping each line into rows of
 * columns_ cells, and lets the user scroll, select and copy it. Three parallel indexes hold the
 * layout: starts_ has each line's first byte offset, widths_ its width in columns with the
 * kHasTabs bit, and first_row_ its first wrapped row. ScanFromLastLine fills the first two,
 * LayOutRowsFrom the third, and UpdateScrollRange sizes the scroll bar in rows. When the text
 * grows, ExtendIndex rescans only from the last line; when it shrinks, the whole index is rebuilt.
 * Painting, hit testing and selection convert between byte offsets, columns and rows through these
 * indexes, with anchor_ and caret_ as byte offsets.
 */
#include "ui/main/dump_text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>

#include "ui/common/qt_text.h"

namespace kestrin {

namespace {

constexpr int kMargin = 4;  // pixels between the frame and the text, as in a text field
// Tab stops fall every 8 columns.
constexpr std::uint32_t kTabStop = 8;

// The character drawn for a byte of the text. Control characters have no glyph and would
// break the fixed cells, so they show as a middle dot.
QChar ShownChar(unsigned char byte) {
    // Built once, on first use: each byte is converted alone through ToQString, so the table
    // follows that conversion, and the C0 range, DEL and the C1 range map to the middle dot.
    static const std::array<QChar, 256> kShown = [] {
        std::array<QChar, 256> shown{};
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const QChar ch = ToQString(std::string_view(&c, 1)).at(0);
            const bool control =
                ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() <= 0x9F);
            shown[static_cast<std::size_t>(b)] = control ? QChar(0x00B7) : ch;
        }
        return shown;
    }();
    return kShown[byte];
}

// Always advances at least one column: column 0 or 5 gives 8, and column 8 gives 16.
std::uint32_t NextTabStop(std::uint32_t column) {
    return (column / kTabStop + 1) * kTabStop;
}

}  // namespace

// UpdateMetrics runs first so that columns_ is set before RebuildIndex lays out rows; at that
// point first_row_ is still empty, so UpdateMetrics skips its own relayout.
DumpTextView::DumpTextView(const std::string& text, QWidget* parent)
    : QAbstractScrollArea(parent), text_(text) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines wrap at the viewport width, so there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    UpdateMetrics();
    RebuildIndex();
}

// Starts again from a single empty line at offset 0, then scans the whole text, clears the
// selection and scrolls to the top.
void DumpTextView::RebuildIndex() {
    indexed_size_ = 0;
    starts_.assign(1, 0);
    widths_.assign(1, 0);
    ScanFromLastLine();
    LayOutRowsFrom(0);
    anchor_ = caret_ = 0;
    selecting_ = false;
    UpdateScrollRange();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

// Grown text is only rescanned from the last indexed line, since appended bytes may continue it;
// text that has become shorter makes the existing offsets invalid, so the index is rebuilt.
void DumpTextView::ExtendIndex() {
    if (text_.size() < indexed_size_) {
        RebuildIndex();
        return;
    }
    if (text_.size() == indexed_size_) return;
    // Taken before the scan, which appends lines; rows from this line on are laid out anew.
    const std::size_t last_line = starts_.size() - 1;
    ScanFromLastLine();
    LayOutRowsFrom(last_line);
    UpdateScrollRange();
    viewport()->update();
}

// Rescans from the start of the last line, so that line's width is recomputed. LF, a lone CR and
// CR LF each end one line. A tab moves to the next stop; every other byte, controls included,
// takes one column.
void DumpTextView::ScanFromLastLine() {
    const std::size_t size = text_.size();
    const char* data = text_.data();
    std::size_t from = starts_.back();
    // A CR that ended the text was taken as a line end; an LF appended right after it makes
    // the two one CR LF.
    if (from == indexed_size_ && from > 0 && from < size && data[from - 1] == '\r' &&
        data[from] == '\n') {
        starts_.back() = ++from;
    }
    std::uint32_t column = 0;
    bool tabs = false;
    for (std::size_t i = from; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        // Bytes above CR cannot be a break or a tab, so the common case is tested first.
        if (c > '\r') {
            ++column;
        } else if (c == '\n' || c == '\r') {
            widths_.back() = column | (tabs ? kHasTabs : 0);
            // A CR LF pair is consumed as one break, and the next line starts after the LF.
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
            starts_.push_back(i + 1);
            widths_.push_back(0);
            column = 0;
            tabs = false;
        } else if (c == '\t') {
            column = NextTabStop(column);
            tabs = true;
        } else {
            ++column;
        }
    }
    // The final line has no break, so its width is stored without opening a new line.
    widths_.back() = column | (tabs ? kHasTabs : 0);
    indexed_size_ = size;
}

DumpTextView::Line DumpTextView::LineAt(std::size_t line) const {
    const std::size_t start = starts_[line];
    if (line + 1 == starts_.size()) return {start, indexed_size_, false};
    std::size_t end = starts_[line + 1] - 1;  // the LF or lone CR
    if (text_[end] == '\n' && end > start && text_[end - 1] == '\r') --end;
    return {start, end, true};
}

// Rounds up, and an empty line still takes one row: a width of 81 in 80 columns gives 2 rows.
std::uint64_t DumpTextView::RowsOf(std::size_t line) const {
    const std::uint64_t width = Width(line);
    const auto columns = static_cast<std::uint64_t>(columns_);
    return width == 0 ? 1 : (width + columns - 1) / columns;
}

std::size_t DumpTextView::LineOfRow(std::uint64_t row) const {
    const auto after = std::upper_bound(first_row_.begin(), first_row_.end(), row);
    return static_cast<std::size_t>(after - first_row_.begin()) - 1;
}

std::uint64_t DumpTextView::TotalRows() const {
    return first_row_.back() + RowsOf(first_row_.size() - 1);
}

// Rows of lines before `line` are kept; numbering continues after line - 1.
void DumpTextView::LayOutRowsFrom(std::size_t line) {
    first_row_.resize(starts_.size());
    std::uint64_t row = line == 0 ? 0 : first_row_[line - 1] + RowsOf(line - 1);
    for (std::size_t i = line; i < first_row_.size(); ++i) {
        first_row_[i] = row;
        row += RowsOf(i);
    }
}

// Cell width is the advance of the digit zero, and at least 1. Example: a viewport 648 pixels wide
// with an 8-pixel cell gives (648 - 8) / 8 = 80 columns.
void DumpTextView::UpdateMetrics() {
    const QFontMetricsF metrics(font());
    cell_width_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    row_height_ = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    const int columns =
        std::max(1, static_cast<int>((viewport()->width() - 2 * kMargin) / cell_width_));
    // Without rows laid out yet there is nothing to keep in sight.
    if (columns != columns_ && !first_row_.empty()) {
        // Keep the line at the top in sight while the rows are laid out anew.
        const std::size_t top_line =
            LineOfRow(static_cast<std::uint64_t>(verticalScrollBar()->value()));
        columns_ = columns;
        LayOutRowsFrom(0);
        UpdateScrollRange();
        verticalScrollBar()->setValue(
            static_cast<int>(std::min<std::uint64_t>(first_row_[top_line], INT_MAX)));
    } else {
        columns_ = columns;
        if (!first_row_.empty()) UpdateScrollRange();
    }
    viewport()->update();
}

// Counts only whole rows below the top margin, and at least 1.
int DumpTextView::RowsInSight() const {
    return std::max(1, (viewport()->height() - kMargin) / row_height_);
}

// The scroll value is the top row; the maximum leaves a full page at the end and is capped to the
// int range of the scroll bar.
void DumpTextView::UpdateScrollRange() {
    const std::uint64_t total = TotalRows();
    const auto page = static_cast<std::uint64_t>(RowsInSight());
    const std::uint64_t maximum = total > page ? total - page : 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(static_cast<int>(page));
    bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(maximum, INT_MAX)));
}

// The offset is clamped into the line's text first. Without tabs the column is just the byte
// distance from the start; with tabs the line is walked from its start.
std::uint64_t DumpTextView::ColumnOf(std::size_t line, std::size_t offset) const {
    const Line bounds = LineAt(line);
    offset = std::clamp(offset, bounds.start, bounds.end);
    if (!HasTabs(line)) return offset - bounds.start;
    std::uint32_t column = 0;
    for (std::size_t i = bounds.start; i < offset; ++i) {
        column = text_[i] == '\t' ? NextTabStop(column) : column + 1;
    }
    return column;
}

// Returns the first byte at or past `column`, so a column inside a tab's span gives the byte after
// the tab. Example: for "\tx" and column 3, byte 1 is at column 8, so offset start + 1 is
// returned. A column past the end gives the line end.
std::size_t DumpTextView::OffsetAtColumn(std::size_t line, std::uint64_t column) const {
    const Line bounds = LineAt(line);
    if (!HasTabs(line))
        return bounds.start + std::min<std::uint64_t>(column, bounds.end - bounds.start);
    std::uint32_t at = 0;
    for (std::size_t i = bounds.start; i < bounds.end; ++i) {
        if (at >= column) return i;
        at = text_[i] == '\t' ? NextTabStop(at) : at + 1;
    }
    return bounds.end;
}

// Row k of a line covers columns k*columns_ up to (k+1)*columns_; a tab becomes spaces, and only
// the part of its span that falls in this row is included.
QString DumpTextView::RowText(std::size_t line, std::uint64_t row_in_line) const {
    const Line bounds = LineAt(line);
    const std::uint64_t from_column = row_in_line * static_cast<std::uint64_t>(columns_);
    const std::uint64_t to_column = from_column + static_cast<std::uint64_t>(columns_);
    QString row;
    if (!HasTabs(line)) {
        const std::uint64_t length = bounds.end - bounds.start;
        const std::size_t from = bounds.start + std::min(from_column, length);
        const std::size_t to = bounds.start + std::min(to_column, length);
        row.resize(static_cast<qsizetype>(to - from));
        for (std::size_t i = from; i < to; ++i) {
            row[static_cast<qsizetype>(i - from)] = ShownChar(static_cast<unsigned char>(text_[i]));
        }
        return row;
    }
    std::uint32_t column = 0;
    // The walk stops once the row's last column is passed.
    for (std::size_t i = bounds.start; i < bounds.end && column < to_column; ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        const std::uint32_t next = c == '\t' ? NextTabStop(column) : column + 1;
        const QChar shown = c == '\t' ? QLatin1Char(' ') : ShownChar(c);
        for (std::uint64_t k = std::max<std::uint64_t>(column, from_column);
             k < std::min<std::uint64_t>(next, to_column); ++k) {
            row += shown;
        }
        column = next;
    }
    return row;
}

// A point above the top margin counts as the row before the top one, and a point below all rows
// gives the end of the indexed text. The cell is rounded, so a click on the right half of a
// character puts the caret after it.
std::size_t DumpTextView::OffsetAt(QPoint point) const {
    const std::int64_t y = point.y() - kMargin;
    const std::int64_t row_in_sight = y < 0 ? -1 : y / row_height_;
    const std::int64_t row = verticalScrollBar()->value() + row_in_sight;
    if (row < 0) return 0;
    if (static_cast<std::uint64_t>(row) >= TotalRows()) return indexed_size_;
    const std::size_t line = LineOfRow(static_cast<std::uint64_t>(row));
    const std::uint64_t row_in_line = static_cast<std::uint64_t>(row) - first_row_[line];
    const auto cell = static_cast<std::uint64_t>(
        std::clamp<qreal>(std::round((point.x() - kMargin) / cell_width_), 0, columns_));
    return OffsetAtColumn(line, row_in_line * static_cast<std::uint64_t>(columns_) + cell);
}

// The same rows the view shows in full, as text; empty while the text is shorter than the index.
QStringList DumpTextView::VisibleRowTexts() const {
    QStringList rows;
    if (text_.size() < indexed_size_) return rows;
    auto row = static_cast<std::uint64_t>(verticalScrollBar()->value());
    const std::uint64_t end =
        std::min(TotalRows(), row + static_cast<std::uint64_t>(RowsInSight()));
    for (; row < end; ++row) {
        const std::size_t line = LineOfRow(row);
        rows << RowText(line, row - first_row_[line]);
    }
    return rows;
}

// One row beyond RowsInSight is drawn so that a partly visible bottom row is painted. Selected
// cells are filled with the highlight colour and the text is drawn again, clipped to them, in the
// highlighted text colour.
void DumpTextView::paintEvent(QPaintEvent*) {
    // A text made shorter since it was indexed cannot be drawn from the index; the next
    // RebuildIndex comes before long.
    if (text_.size() < indexed_size_) return;
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& colours = palette();
    const std::size_t selection_from = std::min(anchor_, caret_);
    const std::size_t selection_to = std::max(anchor_, caret_);
    const auto columns = static_cast<std::uint64_t>(columns_);

    const auto top = static_cast<std::uint64_t>(verticalScrollBar()->value());
    const std::uint64_t end =
        std::min(TotalRows(), top + static_cast<std::uint64_t>(RowsInSight()) + 1);
    for (std::uint64_t row = top; row < end; ++row) {
        const std::size_t line = LineOfRow(row);
        const std::uint64_t row_in_line = row - first_row_[line];
        const QString shown = RowText(line, row_in_line);
        const int y = kMargin + static_cast<int>(row - top) * row_height_;
        const QPointF origin(kMargin, y + ascent_);
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(origin, shown);

        const Line bounds = LineAt(line);
        // A selection that covers only the line break still touches this line, because the range
        // reaches the next line's start.
        const std::size_t next_line = bounds.has_break ? starts_[line + 1] : indexed_size_;
        if (selection_from == selection_to || selection_to <= bounds.start ||
            selection_from >= next_line) {
            continue;
        }
        // In columns of the line; a selected line end shows as one cell after the text.
        const std::uint64_t width = Width(line);
        // Columns within the line: a selection starting after the text starts at its width, and a
        // selected break adds one cell after the text.
        const std::uint64_t from = selection_from <= bounds.start ? 0
                                   : selection_from > bounds.end  ? width
                                                                  : ColumnOf(line, selection_from);
        const std::uint64_t to = selection_to > bounds.end ? width + (bounds.has_break ? 1 : 0)
                                                           : ColumnOf(line, selection_to);
        const std::uint64_t row_from = row_in_line * columns;
        // Only a line's last row gets the extra cell for its break.
        const bool last_row = row_in_line + 1 == RowsOf(line);
        const std::uint64_t row_to = row_from + columns + (last_row ? 1 : 0);
        const std::uint64_t lit_from = std::max(from, row_from);
        const std::uint64_t lit_to = std::min(to, row_to);
        if (lit_from >= lit_to) continue;
        const QRectF lit(kMargin + static_cast<qreal>(lit_from - row_from) * cell_width_, y,
                         static_cast<qreal>(lit_to - lit_from) * cell_width_, row_height_);
        painter.fillRect(lit, colours.brush(QPalette::Highlight));
        painter.save();
        painter.setClipRect(lit);
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(origin, shown);
        painter.restore();
    }
}

// A new viewport width may change columns_ and so the wrapping.
void DumpTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateMetrics();
}

void DumpTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The cell size and row height depend on the font.
    if (event->type() == QEvent::FontChange) UpdateMetrics();
}

// Rows are drawn from the scroll bar value, so a repaint is all that scrolling needs, and the
// deltas go unused.
void DumpTextView::scrollContentsBy(int, int) {
    viewport()->update();
}

// Every line's break, whether CR, LF or CR LF, becomes one '\n'; only the indexed bytes are
// included.
QString DumpTextView::toPlainText() const {
    QString plain;
    plain.reserve(static_cast<qsizetype>(indexed_size_));
    for (std::size_t line = 0; line < starts_.size(); ++line) {
        const Line bounds = LineAt(line);
        plain += ToQString(std::string_view(text_).substr(bounds.start, bounds.end - bounds.start));
        if (bounds.has_break) plain += QLatin1Char('\n');
    }
    return plain;
}

// Both ends are clamped to the indexed text; `from` may lie after `to`, and painting and copying
// order the two.
void DumpTextView::Select(std::size_t from, std::size_t to) {
    anchor_ = std::min(from, indexed_size_);
    caret_ = std::min(to, indexed_size_);
    viewport()->update();
}

void DumpTextView::SelectAll() {
    Select(0, indexed_size_);
}

// The selected bytes go out with their line breaks as they appear in the text.
QString DumpTextView::SelectedText() const {
    const std::size_t from = std::min(anchor_, caret_);
    const std::size_t to = std::min(std::max(anchor_, caret_), text_.size());
    if (from >= to) return {};
    return ToQString(std::string_view(text_).substr(from, to - from));
}

void DumpTextView::Copy() const {
    if (anchor_ == caret_) return;
    QApplication::clipboard()->setText(SelectedText());
}

void DumpTextView::ScrollToStart() {
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void DumpTextView::ScrollToEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// These keys only scroll, since there is no caret to move: the line and document start and end
// keys both jump to the top or bottom, and the arrow keys move one row.
void DumpTextView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument) ||
               event->matches(QKeySequence::MoveToStartOfLine)) {
        ScrollToStart();
    } else if (event->matches(QKeySequence::MoveToEndOfDocument) ||
               event->matches(QKeySequence::MoveToEndOfLine)) {
        ScrollToEnd();
    } else if (event->matches(QKeySequence::MoveToPreviousLine)) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->matches(QKeySequence::MoveToNextLine)) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (event->matches(QKeySequence::MoveToPreviousPage)) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->matches(QKeySequence::MoveToNextPage)) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DumpTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    caret_ = OffsetAt(event->position().toPoint());
    // Shift-click keeps the existing anchor and extends the selection from it.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
    selecting_ = true;
    viewport()->update();
}

void DumpTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls the text along.
    if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (at.y() >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    caret_ = OffsetAt(at);
    viewport()->update();
}

void DumpTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_) return;
    selecting_ = false;
    caret_ = OffsetAt(event->position().toPoint());
    viewport()->update();
    QClipboard* clipboard = QApplication::clipboard();
    // Where the platform has a selection clipboard, a finished selection is placed in it as well.
    if (anchor_ != caret_ && clipboard->supportsSelection()) {
        clipboard->setText(SelectedText(), QClipboard::Selection);
    }
}

// The shortcuts are set for display in the menu; keyPressEvent handles the keys themselves.
void DumpTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(anchor_ != caret_);
    connect(copy, &QAction::triggered, this, [this] { Copy(); });
    QAction* select_all = menu.addAction(QStringLiteral("Select &All"));
    select_all->setShortcut(QKeySequence::SelectAll);
    connect(select_all, &QAction::triggered, this, [this] { SelectAll(); });
    menu.exec(event->globalPos());
}

}  // namespace kestrin
