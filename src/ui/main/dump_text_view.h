#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {

// `Text8`: shows a Windows-1252 text of any size straight from where it is kept, drawing only
// the rows in sight and converting only their characters. An index of line starts is kept
// beside the text; it grows by scanning only what was appended and is built again when the
// text is replaced. Lines end at CR LF, LF or a lone CR and wrap at the view's width on
// character boundaries (a hex line of 435 characters takes several rows). Tabs stop every 8
// columns; other control characters show as a middle dot. The view is read-only: the text can
// be selected with the mouse or Ctrl+A and copied with Ctrl+C, which copies the selected text
// as it stands, CR LF included.
class DumpTextView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit DumpTextView(const std::string& text, QWidget* parent = nullptr);

    // Indexes what was appended to the text since the last call; the whole text again if it
    // got shorter.
    void ExtendIndex();
    // Indexes the whole text again (it was replaced) and shows its beginning.
    void RebuildIndex();
    // Characters of the text the index covers.
    std::size_t IndexedSize() const { return indexed_size_; }
    int LineCount() const { return static_cast<int>(starts_.size()); }

    // The indexed text with each line end as "\n", built on demand.
    QString toPlainText() const;

    // The selection as text offsets [from, to); empty when from == to.
    void Select(std::size_t from, std::size_t to);
    void SelectAll();
    QString SelectedText() const;
    // Puts the selected text on the clipboard.
    void Copy() const;

    void ScrollToStart();
    void ScrollToEnd();
    // The rows in sight from the top, as drawn.
    QStringList VisibleRowTexts() const;
    // Characters per row at the current width.
    int Columns() const { return columns_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct Line {
        std::size_t start;  // offset of the first character
        std::size_t end;    // offset just past the last character, before the line end
        bool has_break;     // a line end follows
    };

    Line LineAt(std::size_t line) const;
    std::uint32_t Width(std::size_t line) const { return widths_[line] & ~kHasTabs; }
    bool HasTabs(std::size_t line) const { return (widths_[line] & kHasTabs) != 0; }
    std::uint64_t RowsOf(std::size_t line) const;
    std::size_t LineOfRow(std::uint64_t row) const;
    std::uint64_t TotalRows() const;

    // Scans the text from the start of the last indexed line on.
    void ScanFromLastLine();
    // Lays the lines from `line` on out in rows of `columns_` characters.
    void LayOutRowsFrom(std::size_t line);
    void UpdateMetrics();
    void UpdateScrollRange();
    int RowsInSight() const;

    // Column of the character at `offset` in `line`, and the offset at or after `column`.
    std::uint64_t ColumnOf(std::size_t line, std::size_t offset) const;
    std::size_t OffsetAtColumn(std::size_t line, std::uint64_t column) const;
    // The characters shown on row `row_in_line` of `line`.
    QString RowText(std::size_t line, std::uint64_t row_in_line) const;
    // The text offset nearest to a point of the viewport.
    std::size_t OffsetAt(QPoint point) const;

    static constexpr std::uint32_t kHasTabs = 0x8000'0000u;

    const std::string& text_;
    std::size_t indexed_size_ = 0;
    std::vector<std::size_t> starts_;       // first character of every line
    std::vector<std::uint32_t> widths_;     // columns of every line, kHasTabs when it has tabs
    std::vector<std::uint64_t> first_row_;  // first row of every line at columns_
    int columns_ = 1;
    qreal cell_width_ = 1;
    int row_height_ = 1;
    int ascent_ = 0;
    std::size_t anchor_ = 0;  // selection: where it began
    std::size_t caret_ = 0;   // and where it ends
    bool selecting_ = false;
};

}  // namespace kestrin
