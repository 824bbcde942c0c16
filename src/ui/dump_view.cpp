#include "ui/dump_view.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>

#include "model/session.h"
#include "model/text.h"

namespace kestrin {

namespace {

constexpr qint64 kRefreshIntervalMs = 100;

// The dump's CR LF line ends as the text field's own line breaks.
QString ViewText(std::string_view cp1252) {
    QString text = QString::fromStdString(Cp1252ToUtf8(cp1252));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

DumpView::DumpView(const Session& session, QPlainTextEdit* text8, QTabWidget* tabs)
    : QObject(text8), session_(session), text8_(text8), tabs_(tabs) {
    shown_generation_ = session_.DumpGeneration();
    catch_up_.setSingleShot(true);
    connect(&catch_up_, &QTimer::timeout, this, &DumpView::RefreshIfSeen);
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        if (Seen()) Refresh();
    });
}

bool DumpView::Seen() const {
    const QWidget* page = tabs_->currentWidget();
    return page != nullptr && page->isAncestorOf(text8_);
}

void DumpView::Refresh() {
    catch_up_.stop();
    since_refresh_.start();
    const std::string& dump = session_.DumpText();
    if (session_.DumpGeneration() != shown_generation_ || dump.size() < shown_size_) {
        text8_->setPlainText(ViewText(dump));
    } else if (dump.size() > shown_size_) {
        // The dump text only grows between replacements: add what the view lacks.
        QTextCursor end(text8_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(ViewText(std::string_view(dump).substr(shown_size_)));
    }
    shown_size_ = dump.size();
    shown_generation_ = session_.DumpGeneration();
}

void DumpView::RefreshSoon() {
    if (!Seen()) return;
    const qint64 since_ms =
        since_refresh_.isValid() ? since_refresh_.elapsed() : kRefreshIntervalMs;
    if (since_ms >= kRefreshIntervalMs) {
        Refresh();
    } else if (!catch_up_.isActive()) {
        catch_up_.start(static_cast<int>(kRefreshIntervalMs - since_ms));
    }
}

void DumpView::RefreshIfSeen() {
    if (Seen()) Refresh();
}

}  // namespace kestrin
