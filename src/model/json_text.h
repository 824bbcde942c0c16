#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// A core text (Windows-1252) as a JSON string, quotes included: UTF-8, with quote, backslash
// and control characters escaped.
void AppendJsonString(std::string& out, std::string_view cp1252);
std::string JsonString(std::string_view cp1252);

// Writes JSON as it goes, into a string or a stream, placing the commas itself: a long text
// is written a piece at a time (Into() moves it to the next piece's string), never held
// whole. Texts are Windows-1252 as everywhere in the core; numbers are written shortest.
// The separators between items and after keys, for outputs that readers know by their bytes.
struct JsonStyle {
    std::string_view comma = ",";
    std::string_view colon = ":";
};

class JsonWriter {
  public:
    using Style = JsonStyle;

    explicit JsonWriter(std::string& out, Style style = {});
    // Into the stream, through a buffer that Flush() (or the end) empties.
    explicit JsonWriter(std::ostream& stream, Style style = {});
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Goes on writing into `out`; the nesting carries over.
    void Into(std::string& out) { out_ = &out; }
    void Flush();

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view cp1252);
    // null for NaN and the infinities, which JSON has no text for.
    JsonWriter& Number(double number);
    JsonWriter& Integer(std::int64_t number);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A value that is JSON already.
    JsonWriter& Json(std::string_view json);
    // Text between items, such as a line break: after the comma the item owes, if it owes one.
    JsonWriter& Between(std::string_view text);

  private:
    void BeforeValue();
    void Written();

    std::string own_;  // the stream's buffer
    std::string* out_;
    std::ostream* stream_ = nullptr;
    Style style_;
    std::vector<bool> has_items_;  // per open object or array
    bool after_key_ = false;
    bool separated_ = false;  // Between wrote the comma already
};

}  // namespace kestrin
