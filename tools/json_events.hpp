// JSON text read as a stream of events, for the readers of both JSON forms: RapidJSON's reader
// calls a handler for each token (RapidJSON's handler methods: Null, Bool, the numbers, String,
// StartObject, Key, EndObject, StartArray, EndArray), without recursion and without a JSON
// value in between. It reads a copy of the text in place: each string is decoded where it
// lies and handed on from there, each character looked at once.
//
// What is JSON is as RFC 8259 says: one value, strict UTF-8, no comments, no trailing commas.
// A UTF-8 byte order mark before the text is skipped. A \u escape of a lone surrogate, which
// UTF-8 cannot carry, and a NUL byte anywhere are faults of the text.
#pragma once

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/utf.hpp"

namespace ostrel::run {

// How numbers come to the handler: as Int, Uint, Int64, Uint64 or Double by their value, or as
// RawNumber with the text as written.
enum class JsonNumbers { ByValue, AsWritten };

namespace json_events {

// The handler's events, passed on, with each string and name checked for UTF-8: the reader
// checks no encoding itself, which would cost it a second look at each character.
template <typename Handler>
class Checked {
 public:
  explicit Checked(Handler &to) : to_(to) {}
  // The first string that is not UTF-8, where it lies in the text read.
  const char *notUtf8 = nullptr;

  bool Null() { return to_.Null(); }
  bool Bool(bool value) { return to_.Bool(value); }
  bool Int(int value) { return to_.Int(value); }
  bool Uint(unsigned value) { return to_.Uint(value); }
  bool Int64(std::int64_t value) { return to_.Int64(value); }
  bool Uint64(std::uint64_t value) { return to_.Uint64(value); }
  bool Double(double value) { return to_.Double(value); }
  bool RawNumber(const char *text, rapidjson::SizeType length, bool copy) {
    return to_.RawNumber(text, length, copy);
  }
  bool String(const char *text, rapidjson::SizeType length, bool copy) {
    return utf8(text, length) && to_.String(text, length, copy);
  }
  bool Key(const char *text, rapidjson::SizeType length, bool copy) {
    return utf8(text, length) && to_.Key(text, length, copy);
  }
  bool StartObject() { return to_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { return to_.EndObject(members); }
  bool StartArray() { return to_.StartArray(); }
  bool EndArray(rapidjson::SizeType items) { return to_.EndArray(items); }

 private:
  bool utf8(const char *text, rapidjson::SizeType length) {
    if (isUtf8(std::string_view(text, length))) return true;
    notUtf8 = text;
    return false;
  }
  Handler &to_;
};

// The most JSON text read as one message: the reader counts a string's length, and ICU a
// text's, in 32 bits.
inline constexpr std::size_t MAX_JSON_BYTES = 0x7FFFFFFF;
// Throws InputError for text longer than MAX_JSON_BYTES.
void checkLength(std::string_view text);

// Throws InputError("malformed JSON: ...", line) for the parse's fault, if it had one; `copy`
// is the text as the reader read it, from `skipped` bytes into `text`.
void throwIfFaulty(std::string_view text, std::size_t skipped, const std::string &copy,
                   const rapidjson::ParseResult &result, const char *notUtf8);

}  // namespace json_events

// Reads `text` into `handler`; throws InputError ("malformed JSON: ..." with its line) for text
// that is no JSON. What the handler throws passes through; it must not return false.
template <JsonNumbers numbers, typename Handler>
void readJsonEvents(std::string_view text, Handler &handler) {
  constexpr unsigned byValue = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
  constexpr unsigned flags =
      numbers == JsonNumbers::AsWritten ? byValue | rapidjson::kParseNumbersAsStringsFlag : byValue;
  json_events::checkLength(text);
  const std::size_t skipped = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Ends in a NUL, where the reader stops.
  std::string copy(text.substr(skipped));
  rapidjson::InsituStringStream input(copy.data());
  json_events::Checked<Handler> checked(handler);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<flags>(input, checked);
  json_events::throwIfFaulty(text, skipped, copy, result, checked.notUtf8);
}

}  // namespace ostrel::run
