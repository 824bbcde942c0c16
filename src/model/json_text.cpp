/*
 * Writes JSON from the core's Windows-1252 texts. AppendJsonString gives a quoted UTF-8 string
 * with quote, backslash and control bytes escaped. JsonWriter keeps one flag per open object or
 * array, telling whether it holds an item yet, so BeforeValue puts the style's comma before each
 * item but the first. Key sets after_key_ so that its value follows the colon with no comma. Given
 * a stream, the writer gathers text in own_ and passes it on at 16 KiB, at Flush, or when it is
 * destroyed.
 */
#include "model/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include "model/code_page.h"
#include "model/numbers.h"

namespace kestrin {

void AppendJsonString(std::string& out, std::string_view cp1252) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Printable ASCII without quote or backslash goes out as it is.
    const bool plain = std::all_of(cp1252.begin(), cp1252.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += cp1252;
        out += '"';
        return;
    }
    // The UTF-8 bytes of non-ASCII characters are 0x80 or above, so they fall to the last branch
    // and go out unescaped.
    for (char c : Cp1252ToUtf8(cp1252)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string JsonString(std::string_view cp1252) {
    std::string out;
    AppendJsonString(out, cp1252);
    return out;
}

JsonWriter::JsonWriter(std::string& out, Style style) : out_(&out), style_(style) {}

JsonWriter::JsonWriter(std::ostream& stream, Style style)
    : out_(&own_), stream_(&stream), style_(style) {}

JsonWriter::~JsonWriter() {
    Flush();
}

void JsonWriter::Flush() {
    if (stream_ == nullptr || own_.empty()) return;
    stream_->write(own_.data(), static_cast<std::streamsize>(own_.size()));
    own_.clear();
}

void JsonWriter::Written() {
    // Nothing is flushed while writing into a string; with a stream, own_ is emptied once it
    // reaches 16 KiB.
    if (stream_ != nullptr && own_.size() >= 16 * 1024) Flush();
}

void JsonWriter::BeforeValue() {
    // The value right after a key takes no comma; Key already marked the object as having an item.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        // When Between has already written the comma (for example before a line break), the next
        // value must not write another.
        if (has_items_.back() && !separated_) out_->append(style_.comma);
        has_items_.back() = true;
    }
    separated_ = false;
}

JsonWriter& JsonWriter::Between(std::string_view text) {
    if (!has_items_.empty() && has_items_.back() && !separated_) {
        out_->append(style_.comma);
        separated_ = true;
    }
    out_->append(text);
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    *out_ += '{';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    has_items_.pop_back();
    separated_ = false;
    *out_ += '}';
    Written();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    *out_ += '[';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    has_items_.pop_back();
    separated_ = false;
    *out_ += ']';
    Written();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    AppendJsonString(*out_, name);
    out_->append(style_.colon);
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view cp1252) {
    BeforeValue();
    AppendJsonString(*out_, cp1252);
    Written();
    return *this;
}

JsonWriter& JsonWriter::Number(double number) {
    BeforeValue();
    if (!std::isfinite(number)) {
        *out_ += "null";
    } else {
        char text[kNumberTextCapacity];
        out_->append(text, WriteShortestNumber(number, text));
    }
    Written();
    return *this;
}

JsonWriter& JsonWriter::Integer(std::int64_t number) {
    BeforeValue();
    char text[24];
    // 24 characters hold any int64, whose longest text is 20 characters with the sign.
    const auto result = std::to_chars(text, text + sizeof text, number);
    out_->append(text, result.ptr);
    Written();
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    return Json(value ? "true" : "false");
}

JsonWriter& JsonWriter::Null() {
    return Json("null");
}

JsonWriter& JsonWriter::Json(std::string_view json) {
    BeforeValue();
    out_->append(json);
    Written();
    return *this;
}

}  // namespace kestrin
