#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// What a program tells its user as it runs (a wrong file, a settings problem, the archive's
// trouble), kept with when it was said, so a status line can show the newest and a list the
// recent ones. Plain data: a window, a station's log or a test reads the same model.
namespace kestrin {

enum class MessageLevel { Info, Warning, Error };

std::string_view MessageLevelName(MessageLevel level);

struct Message {
    std::int64_t time_ms = 0;  // when it was said, milliseconds since 1970 UTC
    MessageLevel level = MessageLevel::Info;
    std::string text;
    std::string source;  // what said it: "settings", "load", "archive", ...
};

// "2026-12-15 02:43:01": the time of a message in UTC, to the second.
std::string MessageTimeText(std::int64_t time_ms);

// The newest `capacity` messages, oldest first; an added message past the capacity pushes
// out the oldest. Whoever listens hears of each message as it is added.
class MessageLog {
  public:
    static constexpr std::size_t kDefaultCapacity = 200;
    using Listener = std::function<void(const Message&)>;

    explicit MessageLog(std::size_t capacity = kDefaultCapacity);

    void Add(Message message);
    // Index 0 is the oldest kept.
    const std::deque<Message>& Messages() const { return messages_; }
    std::size_t size() const { return messages_.size(); }
    bool empty() const { return messages_.empty(); }
    // The newest; only while not empty.
    const Message& Newest() const { return messages_.back(); }
    std::size_t Capacity() const { return capacity_; }
    // All added since the start, also those pushed out: a reader can tell what it missed.
    std::uint64_t AddedCount() const { return added_; }

    void SetListener(Listener listener) { listener_ = std::move(listener); }

  private:
    std::size_t capacity_;
    std::deque<Message> messages_;
    std::uint64_t added_ = 0;
    Listener listener_;
};

}  // namespace kestrin
