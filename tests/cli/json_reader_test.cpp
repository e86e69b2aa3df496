// The reader of the exact JSON form builds the tree from RapidJSON's events: it reads every
// document as the reader through nlohmann's JSON value did, the same tree or the same fault of
// the form; text that is no JSON is a fault on the same line, in the runner's own words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tests/support/broken_documents.hpp"

#include "tests/cli/json_value_reader.hpp"
#include "tools/input_error.hpp"
#include "tools/message_json.hpp"

namespace ostrel::run {
namespace {

using host::Tree;

// The tree, or the fault as the run tells it: its text and line.
using Outcome = std::variant<Tree, std::pair<std::string, long>>;

// Runs one reader and turns its refusal into a value, so that two outcomes can be compared side by
// side. Catches InputError alone: any other exception leaves the function and fails the test.
template <typename Read>
Outcome outcomeOf(Read read) {
  try {
    return read();
  } catch (const InputError &error) {
    return std::pair{std::string(error.what()), error.line};
  }
}

// The value reader puts this before what the JSON library refuses, numbers beyond a double
// included. Faults of the form and the two limits come without it, so the prefix tells which
// comparison applies.
const std::string_view MALFORMED = "malformed JSON: ";

// Reads one document both ways and compares the outcomes. The trace puts the document beside each
// failure, which matters where it was made at random.
void expectSameReading(const std::string &document, std::size_t maxElements = 1000) {
  SCOPED_TRACE(document);
  const Outcome events = outcomeOf([&] { return readJsonMessage(document, maxElements); });
  const Outcome value = outcomeOf([&] { return readJsonMessageByValue(document, maxElements); });
  // An ASSERT, because the std::get calls below throw when the two variants hold different
  // alternatives. The message is the text of whichever reader refused.
  ASSERT_EQ(events.index(), value.index())
      << (events.index() == 1 ? std::get<1>(events).first : std::get<1>(value).first);
  if (events.index() == 0) {
    EXPECT_EQ(std::get<0>(events), std::get<0>(value)) << host::describe(std::get<0>(value));
    return;
  }
  const auto &[said, line] = std::get<1>(events);
  const auto &[valueSaid, valueLine] = std::get<1>(value);
  // The value reader's text decides how strict the comparison is: a fault of the form or of a
  // limit must agree in every word and in its line.
  if (!valueSaid.starts_with(MALFORMED)) {
    EXPECT_EQ(std::get<1>(events), std::get<1>(value));
    return;
  }
  // Text that is no JSON: the parsers word it each their own way, on the same line (the old
  // one named none for a number beyond a double).
  EXPECT_TRUE(said.starts_with(MALFORMED)) << said << "\n" << valueSaid;
  if (valueLine != 0) {
    EXPECT_EQ(line, valueLine) << said << "\n" << valueSaid;
  }
}

TEST(JsonReader, ReadsAwkwardDocumentsAsTheValueDid) {
  // Views rather than plain C strings, since two documents hold a NUL byte and need their length
  // given; a pointer alone would end at that byte.
  const std::string_view documents[] = {
      R"({"name":"R","type":"name","value":null,"children":[]})",
      R"({"type":"name","name":"R"})",
      R"({"name":"R","type":"name","value":"v","value":null})",
      R"({"name":"R","type":"name","value":null,"value":"v"})",
      R"({"name":"a","name":"b","type":5,"type":"value"})",
      R"({"name":"R","type":"name","children":[{"name":"a","type":1}],"children":[]})",
      R"({"name":"R","type":"name","children":[{"name":1,"type":1}],"children":"x"})",
      R"({"name":"R","type":"name","children":[1,{"name":"a"},[2]]})",
      R"({"name":"R","type":"name","children":[{"name":"a","type":0,"x":1},{"type":"o"}]})",
      R"({"children":[{"bad":1}],"name":"R","type":"name","extra":{"a":[1,{}]}})",
      R"({"name":"R","type":"name","children":[{"name":"a","type":"name","kids":[]}]})",
      R"({"name":[82,0,65535],"type":"name","value":[55296]})",
      R"({"name":[82,65536],"type":"name"})",
      R"({"name":[82,-1],"type":"name"})",
      R"({"name":[82,1.0],"type":"name"})",
      R"({"name":[[82]],"type":"name"})",
      R"({"name":[{"a":1}],"type":"name"})",
      R"({"name":{"a":1},"type":"name"})",
      R"({"name":null,"type":"name"})",
      R"({"name":true,"type":"name"})",
      R"({"name":"R","type":null})",
      R"({"name":"R","type":[1]})",
      R"({"name":"R","type":2147483647,"value":{}})",
      R"({"name":"R","type":-2147483648})",
      R"({"name":"R","type":2147483648})",
      R"({"name":"R","type":18446744073709551615})",
      R"({"name":"R","type":1e2})",
      R"({"name":"R","type":"name","value":1})",
      R"({"name":"R","type":"name","children":null})",
      R"({"name":"R","type":"name","children":{}})",
      R"({"name":"R","type":"name","children":[{"name":"a","type":"name","children":[[]]}]})",
      R"({"name":"Jos\u00e9 \ud83d\ude00","type":"name","value":"\"\\\n"})",
      R"({"name":"R","type":"name"} x)",
      R"({"name":"R","type":"name",})",
      "{\"name\":\"R\",\n\"type\":\n}",
      R"({"name":"R","type":1e400})",
      R"({"name":"\ud800","type":"name"})",
      "{\"name\":\"\xff\",\"type\":\"name\"}",
      R"([{"name":"R","type":"name"}])",
      R"("R")",
      "null",
      "",
      "{}",
      "[]",
      R"({"name":"R","type":"name","children":[{},{}]})",
      "\xEF\xBB\xBF{\"name\":\"R\",\"type\":\"name\"}",
      "\xEF\xBB{\"name\":\"R\",\"type\":\"name\"}",
      std::string_view("{\"name\":\"R\0\",\"type\":\"name\"}", 28),
      std::string_view("{\"name\":\"R\",\"type\":\0}", 22),
      R"({"name":"\udc00","type":"name"})",
      R"({"name":"\ud800\u0041","type":"name"})",
      R"({"name":"a\u00","type":"name"})",
      R"({"name":"a\x","type":"name"})",
      "{\"name\":\"a\tb\",\"type\":\"name\"}",
      "{\"name\":\"R\",\n\"type\":\"name\",\n\"value\":\"\xC0\x80\"}",
      "{\"name\":\"R\",\"type\":\"name\",\"value\":\"\xED\xA0\x80\"}",
      R"({"name":"R","type":-0})",
      R"({"name":"R","type":-9223372036854775808})",
      R"({"name":"R","type":-9223372036854775809})",
      R"({"name":[82,18446744073709551616],"type":"name"})",
      R"({"name":[82,-0],"type":"name"})",
      R"({"name":"R","type":1.})",
      R"({"name":"R","type":1e})",
      R"({"name":"R","type":01})",
      R"({"name":"R","type":-})",
      R"({"name":"R","type":tru})",
      R"({"name":"R" "type":1})",
      R"({"name":"R",,"type":1})",
      R"({"name":"R","type":1,"children":[{"name":"a","type":1},]})",
      R"({"name":"R","type":1,"children":[{"name":"a","type":1} {}]})",
      "{\"name\":\"R\",\"type\":1} // a comment",
      "\n\n  ",
  };
  // The copy is made from the view's length, so the embedded NUL bytes reach both readers.
  for (const std::string_view document : documents) expectSameReading(std::string(document));
}

TEST(JsonReader, KeepsTheBoundsOnElementsAndDepth) {
  // Each of the 300 wrappers opens an object and an array, and the innermost element one object
  // more: 601 JSON levels. The high element limit below leaves the depth as the one bound that can
  // strike.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += R"({"name":"a","type":"name","children":[)";
  deep += R"({"name":"a","type":"name"})";
  for (int i = 0; i < 300; ++i) deep += "]}";
  expectSameReading(deep, 100000);
  // The root counts as an element too: four objects against a limit of 3 end the reading at the
  // last child, before the missing names are looked at.
  expectSameReading(R"({"name":"R","type":"name","children":[{},{},{}]})", 3);
  // With a limit of 4 the same document passes the count, and the fault is now the first child's
  // missing name and type.
  expectSameReading(R"({"name":"R","type":"name","children":[{},{},{}]})", 4);
  // Arrays are levels but not elements: one object stays within the limit, so the unknown member
  // "x" is the fault.
  expectSameReading(R"({"name":"R","type":"name","x":[[[[[[]]]]]]})", 4);
}

// Documents of the form broken at random places: a byte replaced, dropped or doubled.
TEST(JsonReader, ReadsBrokenDocumentsAsTheValueDid) {
  // The first piece is a parent left open after its "children" bracket; the other three are whole
  // children to put into it.
  const std::string pieces[] = {R"({"name":"a","type":"name","value":null,"children":[)",
                                R"({"name":"v","type":"value","value":"x\u0001","children":[]})",
                                R"({"name":[97,55296],"type":7,"value":[0],"children":[]})",
                                R"({"name":"","type":"name-value","value":"","children":[]})"};
  // The grammar's own characters and the letters of the form's words, so that a break often gives
  // text that is nearly right.
  const std::string bytes = "{}[],:\"0123456789-.e truefalsnamtypvluchildr\\";
  // A fixed seed, and an engine whose sequence the standard lays down: a failing document comes
  // back on the next run.
  std::mt19937 random(2027);
  const auto below = [&](std::size_t n) { return ostrel::testing::randomBelow(random, n); };
  for (int i = 0; i < 3000; ++i) {
    std::string document = pieces[0];
    const std::size_t children = below(4);
    // Commas go between children but not before the first. Index 0, the open parent, is left out
    // of the choice.
    for (std::size_t c = 0; c < children; ++c)
      document += (c > 0 ? "," : "") + pieces[1 + below(3)];
    document += "]}";
    ostrel::testing::breakAtRandom(document, bytes, random);
    expectSameReading(document);
    // A failed ASSERT leaves only the helper, not this loop; without the break one fault could be
    // reported thousands of times.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ostrel::run
