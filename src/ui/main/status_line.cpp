/*
 * Draws the status line's text elided in the middle to fit the room the line edit leaves for text,
 * emits Clicked on a left-button release inside the line, and fills a message dialog from a
 * MessageLog. TextRect gives the text area that both ShownText and paintEvent use, so what is
 * painted matches what ShownText reports. The dialog's Copy button and its copy shortcut both go
 * through CopiedText.
 */
#include "ui/main/status_line.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "ui/common/window_style.h"

namespace kestrin {

namespace {

// The line edit's own space between its edge and its text.
constexpr int kTextMarginPx = 2;

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLineEdit(parent) {
    setCursor(Qt::PointingHandCursor);
    // The tool tip follows each text change, and an empty text clears it instead of leaving an
    // empty tip.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        setToolTip(text.isEmpty() ? QString() : PlainToolTip(text));
    });
}

QRect StatusLine::TextRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The style's contents rectangle, less the edit's textMargins, then kTextMarginPx off each
    // side; a contents width of 100 with no text margins leaves 96 for the text.
    QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    rect = rect.marginsRemoved(textMargins());
    return rect.adjusted(kTextMarginPx, 0, -kTextMarginPx, 0);
}

QString StatusLine::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextRect().width());
}

// QLineEdit's own painting is replaced: only the Base background and the elided text are drawn,
// with no cursor or selection, while text() keeps the whole message.
void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    // Only a left-button release still over the line counts, so a press dragged off the line
    // before release emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit Clicked();
    }
}

MessageList::MessageList(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("messageList"));
    setWindowTitle(QStringLiteral("Messages"));
    auto* column = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("messages"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    column->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    // Copy never becomes the dialog's default button when it takes the focus.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &MessageList::Copy);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    column->addWidget(buttons);
    auto* copy_keys = new QAction(this);
    copy_keys->setShortcut(QKeySequence::Copy);
    // The shortcut works wherever the focus is inside the dialog, the list included.
    copy_keys->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy_keys, &QAction::triggered, this, &MessageList::Copy);
    addAction(copy_keys);
    resize(640, 300);
}

QString MessageList::LineOf(const Message& message) {
    // MessageLevelName's result is read through data() and size(), so it needs no terminating
    // null.
    return QString::fromStdString(MessageTimeText(message.time_ms)) + QStringLiteral("  ") +
           QString::fromUtf8(MessageLevelName(message.level).data(),
                             static_cast<qsizetype>(MessageLevelName(message.level).size())) +
           QStringLiteral("  ") + QString::fromStdString(message.text);
}

void MessageList::ShowMessages(const MessageLog& log) {
    list_->clear();
    for (const Message& message : log.Messages()) {
        auto* item = new QListWidgetItem(LineOf(message), list_);
        if (message.level == MessageLevel::Error) item->setForeground(QColor(170, 0, 0));
        if (message.level == MessageLevel::Warning) item->setForeground(QColor(150, 90, 0));
    }
    // Brings the last row, the newest message, into view; an empty log leaves the list as it is.
    if (list_->count() > 0) list_->scrollToItem(list_->item(list_->count() - 1));
}

QString MessageList::CopiedText() const {
    QStringList lines;
    // With no row selected every row is copied; rows are joined in list order with a newline
    // between them and none after the last.
    const bool any_chosen = !list_->selectedItems().isEmpty();
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (!any_chosen || item->isSelected()) lines << item->text();
    }
    return lines.join(QLatin1Char('\n'));
}

void MessageList::Copy() const {
    QApplication::clipboard()->setText(CopiedText());
}

}  // namespace kestrin
