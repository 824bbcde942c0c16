/*
 * Names message levels, formats a message's time through DateTimeText, and keeps a bounded
 * MessageLog that drops its oldest entry past capacity while counting every addition.
 */
#include "session/messages.h"

#include <algorithm>
#include <utility>

#include "model/dates.h"

namespace kestrin {

std::string_view MessageLevelName(MessageLevel level) {
    switch (level) {
        case MessageLevel::Info:
            return "info";
        case MessageLevel::Warning:
            return "warning";
        case MessageLevel::Error:
            return "error";
    }
    return {};
}

std::string MessageTimeText(std::int64_t time_ms) {
    // Whole seconds, rounded down also before 1970.
    const std::int64_t seconds = time_ms >= 0 ? time_ms / 1000 : -((-time_ms + 999) / 1000);
    return DateTimeText(seconds);
}

// A capacity of 0 becomes 1, so Newest has a message after any Add.
MessageLog::MessageLog(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

void MessageLog::Add(Message message) {
    messages_.push_back(std::move(message));
    ++added_;
    if (messages_.size() > capacity_) messages_.pop_front();
    // The listener is told after the trim, with the message just added, which is kept even when
    // the capacity pushed the oldest out.
    if (listener_) listener_(messages_.back());
}

}  // namespace kestrin
