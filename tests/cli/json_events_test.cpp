// The JSON text under both forms' readers: RapidJSON's events against those of the JSON
// library's parser, which the readers used before, on the same documents, and the words and
// lines of the faults that the two parsers word each their own way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/broken_documents.hpp"

#include "tools/input_error.hpp"
#include "tools/json_events.hpp"
#include "tools/message_json.hpp"
#include "tools/message_plain_json.hpp"

namespace ostrel::run {
namespace {

// The events as one text, or the fault's line ("error at 0" when the parser named no place).
struct Events {
  std::vector<std::string> seen;
  std::optional<long> faultLine;
  bool operator==(const Events &) const = default;
};

// RapidJSON's events, through the readers' own entry point.
class Recorder {
 public:
  explicit Recorder(std::vector<std::string> &seen) : seen_(seen) {}
  bool Null() { return add("null"); }
  bool Bool(bool value) { return add(value ? "true" : "false"); }
  bool Int(int value) { return add("integer " + std::to_string(value)); }
  bool Int64(std::int64_t value) { return add("integer " + std::to_string(value)); }
  bool Uint(unsigned value) { return add("unsigned " + std::to_string(value)); }
  bool Uint64(std::uint64_t value) { return add("unsigned " + std::to_string(value)); }
  bool Double(double) { return add("double"); }
  bool RawNumber(const char *text, rapidjson::SizeType length, bool) {
    return add("number " + std::string(text, length));
  }
  bool String(const char *text, rapidjson::SizeType length, bool) {
    return add("string " + std::string(text, length));
  }
  bool Key(const char *text, rapidjson::SizeType length, bool) {
    return add("key " + std::string(text, length));
  }
  bool StartObject() { return add("{"); }
  bool EndObject(rapidjson::SizeType) { return add("}"); }
  bool StartArray() { return add("["); }
  bool EndArray(rapidjson::SizeType) { return add("]"); }

 private:
  bool add(std::string event) {
    seen_.push_back(std::move(event));
    return true;
  }
  std::vector<std::string> &seen_;
};

template <JsonNumbers numbers>
Events eventsOf(const std::string &document) {
  Events events;
  Recorder recorder(events.seen);
  try {
    readJsonEvents<numbers>(document, recorder);
  } catch (const InputError &error) {
    events.faultLine = error.line;
  }
  return events;
}

// The same from the JSON library's parser. A number comes by its kind as RapidJSON gives it;
// as written, an integer is the digits of its value (as the plain reader reads -0 as 0), any
// other number its text.
class NlohmannRecorder : public nlohmann::json_sax<nlohmann::json> {
 public:
  NlohmannRecorder(Events &events, std::string_view text, bool asWritten)
      : events_(events), text_(text), asWritten_(asWritten) {}
  bool null() override { return add("null"); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override {
    return add((asWritten_ ? "number " : "integer ") + std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add((asWritten_ ? "number " : "unsigned ") + std::to_string(value));
  }
  bool number_float(number_float_t, const string_t &written) override {
    return add(asWritten_ ? "number " + written : "double");
  }
  bool string(string_t &value) override { return add("string " + value); }
  bool binary(binary_t &) override { return add("binary"); }
  bool start_object(std::size_t) override { return add("{"); }
  bool key(string_t &value) override { return add("key " + value); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  bool parse_error(std::size_t position, const std::string &,
                   const nlohmann::detail::exception &) override {
    const std::string_view upTo = text_.substr(0, std::min(position, text_.size()));
    events_.faultLine = 1 + static_cast<long>(std::count(upTo.begin(), upTo.end(), '\n'));
    return false;
  }

 private:
  bool add(std::string event) {
    events_.seen.push_back(std::move(event));
    return true;
  }
  Events &events_;
  std::string_view text_;
  bool asWritten_;
};

Events nlohmannEventsOf(const std::string &document, bool asWritten) {
  Events events;
  NlohmannRecorder recorder(events, document, asWritten);
  try {
    nlohmann::json::sax_parse(document, &recorder);
  } catch (const nlohmann::json::exception &) {
    events.faultLine = 0;  // a number beyond a double: it named no place
  }
  return events;
}

// The events up to a fault are the same, and so is whether there is one and, where the old
// parser named one, its line.
void expectSameEvents(const std::string &document) {
  SCOPED_TRACE(document);
  for (const bool asWritten : {false, true}) {
    const Events ours = asWritten ? eventsOf<JsonNumbers::AsWritten>(document)
                                  : eventsOf<JsonNumbers::ByValue>(document);
    const Events theirs = nlohmannEventsOf(document, asWritten);
    ASSERT_EQ(ours.faultLine.has_value(), theirs.faultLine.has_value()) << asWritten;
    if (!theirs.faultLine) {
      EXPECT_EQ(ours.seen, theirs.seen) << asWritten;
      continue;
    }
    if (*theirs.faultLine != 0) {
      EXPECT_EQ(*ours.faultLine, *theirs.faultLine) << asWritten;
    }
    // RapidJSON may tell a fault a token earlier or later.
    const std::size_t common = std::min(ours.seen.size(), theirs.seen.size());
    EXPECT_LE(std::max(ours.seen.size(), theirs.seen.size()) - common, 1u) << asWritten;
    EXPECT_TRUE(std::equal(ours.seen.begin(), ours.seen.begin() + static_cast<long>(common),
                           theirs.seen.begin()))
        << asWritten;
  }
}

// Plain messages as people write them, broken at random places: a byte replaced, dropped or
// doubled.
TEST(JsonEvents, AreTheOldParsersOnBrokenDocuments) {
  const std::string pieces[] = {
      R"({"Request": {"User": "jos\u00e9", "Tags": ["a", "b\n"], "n": -12.5e-3, )",
      R"("ok": true, "no": false, "none": null, "big": 18446744073709551615, )",
      R"("neg": -9223372036854775808, "esc": "\"\\\/\b\f\r\t\ud83d\ude00", "e": {}, "l": []}})"};
  const std::string bytes = "{}[],:\"0123456789-+.eE truefalsn\\u";
  std::mt19937 random(2027);
  expectSameEvents(pieces[0] + pieces[1] + pieces[2]);
  for (int i = 0; i < 3000; ++i) {
    std::string document = pieces[0] + pieces[1] + pieces[2];
    ostrel::testing::breakAtRandom(document, bytes, random);
    expectSameEvents(document);
    if (::testing::Test::HasFailure()) break;
  }
}

// What the parsers word each their own way, as both readers tell it: the words, and the line
// counted within the document.
TEST(JsonEvents, TellWhatIsNoJsonAndWhere) {
  const struct {
    std::string_view document;
    const char *says;
    long line;
  } cases[] = {
      {"{\"a\": 1,\n  \"b\": }",
       "expected a value (a string, a number, an object, an array, "
       "true, false or null), at column 8",
       2},
      {"{\"a\": 1 \"b\": 2}", "expected ',' or '}' after an object member, at column 9", 1},
      {"{\"a\": [1 2]}", "expected ',' or ']' after an array item, at column 10", 1},
      {"{\"a\" 1}", "expected ':' after a member name, at column 6", 1},
      {"{\"a\": 1,}", "expected a member name in double quotes, at column 9", 1},
      {"{\"a\": 1}\n{\"a\": 2}", "more text after the end of the JSON value, at column 1", 2},
      {"{\"a\": \"b", "a string without its closing double quote, at the end of the text", 1},
      {"{\"a\": \"x\ny\"}",
       "a control character in a string (write it as a \\u escape), at "
       "column 9",
       1},
      {"{\"a\": \"\\q\"}", "an unknown escape in a string, at column 8", 1},
      {"{\"a\": \"\\u12\"}", "a \\u escape needs four hexadecimal digits, at column 8", 1},
      {"{\"a\": \"\\ud800x\"}",
       "a \\u escape of a high surrogate must be followed by one of a low surrogate", 1},
      {"{\"a\": \"\\udc00\"}", "a \\u escape of a lone surrogate, which UTF-8 cannot carry", 1},
      {"{\"a\":\n \"\xC3\"}", "a string that is not UTF-8, at column 2", 2},
      {"{\"a\": \"abcdefghijklmnop\xFF\"}", "a string that is not UTF-8, at column 7", 1},
      {"{\"a\": \"\xF4\x90\x80\x80\"}", "a string that is not UTF-8, at column 7", 1},
      {"{\"a\": \"\xC0\x80\"}", "a string that is not UTF-8, at column 7", 1},
      {"{\"abcdefgh\xED\xA0\x80\": 1}", "a string that is not UTF-8, at column 2", 1},
      {"{\"a\": 1e400}", "a number too large for a double, at column 7", 1},
      {"{\"a\": 1.}", "a number's '.' must be followed by digits, at column 9", 1},
      {"{\"a\": 1e}", "a number's exponent needs digits, at column 9", 1},
      {"  \n ", "the text holds no JSON value, at the end of the text", 2},
      {std::string_view("{\"a\": 1}\n\0{", 11),
       "a NUL byte, which JSON text never holds, at "
       "column 1",
       2},
      {std::string_view("{\"a\": \"\0\"}", 10), "a NUL byte, which JSON text never holds", 1},
      {"{\"a\": 1} // note", "more text after the end of the JSON value, at column 10", 1},
  };
  for (const auto &c : cases) {
    const std::string document(c.document);
    SCOPED_TRACE(document);
    try {
      readPlainJsonMessage(document, PlainJsonShape{}, 100);
      ADD_FAILURE() << "accepted";
    } catch (const InputError &error) {
      EXPECT_EQ(std::string(error.what()).substr(0, 16), "malformed JSON: ");
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      EXPECT_EQ(error.line, c.line);
    }
    // The exact form's reader tells the same fault: the text is read before its form.
    try {
      readJsonMessage(document);
      ADD_FAILURE() << "accepted";
    } catch (const InputError &error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      EXPECT_EQ(error.line, c.line);
    }
  }
}

TEST(JsonEvents, SkipAByteOrderMark) {
  EXPECT_EQ(readPlainJsonMessage("\xEF\xBB\xBF{\"a\": \"b\"}", PlainJsonShape{}, 10),
            readPlainJsonMessage("{\"a\": \"b\"}", PlainJsonShape{}, 10));
  EXPECT_THROW(readPlainJsonMessage("\xEF\xBB{\"a\": \"b\"}", PlainJsonShape{}, 10), InputError);
}

}  // namespace
}  // namespace ostrel::run
