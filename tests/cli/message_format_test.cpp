// Message files: trees survive XML and JSON, escapes included, and bad documents are named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <sstream>

#include "tools/input_error.hpp"
#include "tools/message_json.hpp"
#include "tools/message_plain_json.hpp"
#include "tools/message_xml.hpp"
#include "tools/timing_stats.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {
namespace {

// Checks the three message formats against trees built by hand: XML and exact JSON must give back
// the tree they were written from, while plain JSON may change its spelling but not its tree.
// Tables of cases drive most tests, and the small builders here make the expected trees. Rejection
// tests look for a piece of the error text, so they pin what the user is told as well as the
// refusal. The last tests cover element limits, very long names, printable error lines and timing
// figures.
host::Tree named(std::u16string name, std::vector<host::Tree> children = {}) {
  return host::Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
// Name and value share one node, which is what the XML reader makes of <a>x</a>. A named element
// with a single text child prints as the same XML but is built of two nodes, so choose the builder
// by the tree that is meant.
host::Tree valued(std::u16string name, std::u16string value) {
  return host::Tree{std::move(name), host::ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}
// A node without a name that carries only a value: text standing between or inside elements.
host::Tree text(std::u16string value) {
  return host::Tree{u"", ELEMENT_TYPE_VALUE, std::move(value), {}};
}

// These cases feed both the XML test and the exact JSON test, so a new row has to hold for both
// formats.
struct RoundTrip {
  const char *what;
  host::Tree child;   // under the root element "Root"
  const char *inXml;  // a piece of the XML that it must print as
};

// Two escapes are at work. A name that cannot serve as a plain tag moves into the name attribute
// of an element called "_"; a:b goes there too, since a colon would mean a namespace prefix. Text
// that XML cannot hold is written with backslash codes and marked escaped="true", and then a real
// backslash is doubled as well. A carriage return needs only &#13;, because an XML parser turns a
// bare one into a line feed. The zero code unit row gives its length, since the string would
// otherwise end at the zero.
const RoundTrip ROUND_TRIPS[] = {
    {"plain", named(u"Query", {valued(u"Base", u"ou=people")}), "<Base>ou=people</Base>"},
    {"attribute option", valued(u"userCertificate;binary", u"x"),
     "<_ name=\"userCertificate;binary\">x</_>"},
    {"OID", valued(u"2.5.4.3", u"John"), "<_ name=\"2.5.4.3\">John</_>"},
    {"empty name", named(u""), "<_ name=\"\"/>"},
    {"qualified name", valued(u"a:b", u"x"), "<_ name=\"a:b\">x</_>"},
    {"the escape element's own name", valued(u"_", u"x"), "<_>x</_>"},
    {"markup characters", valued(u"f", u"(&(a<b)(c>d)) \"q\""),
     "<f>(&amp;(a&lt;b)(c&gt;d)) \"q\"</f>"},
    {"carriage return", valued(u"f", u"a\rb"), "<f>a&#13;b</f>"},
    {"non-ASCII", valued(u"cn", u"Jos\u00e9 \U0001F600"), "<cn>Jos\u00e9 \U0001F600</cn>"},
    {"control character", valued(u"f", u"a\u0007b\\c"), "<f escaped=\"true\">a\\u0007b\\\\c</f>"},
    {"zero code unit", valued(u"f", std::u16string(u"a\0b", 3)), "a\\u0000b"},
    {"lone surrogate", valued(u"f", u"a\xD800"), "a\\uD800"},
    {"U+FFFE", valued(u"f", u"\uFFFE"), "\\uFFFE"},
    {"name that XML cannot hold", valued(u"a\u0001;", u"x\\"),
     "<_ name=\"a\\u0001;\" escaped=\"true\">x\\\\</_>"},
    {"mixed content", named(u"p", {text(u"before"), named(u"b"), text(u"after \u0007")}),
     "<p escaped=\"true\">before<b/>after \\u0007</p>"},
};

class XmlRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(XmlRoundTrip, ReadsBackTheTreeItWrote) {
  const host::Tree message = named(u"Root", {GetParam().child});
  const std::string xml = writeXmlMessage(message);
  // The round trip alone would accept any lossless spelling; this search pins the documented one.
  EXPECT_NE(xml.find(GetParam().inXml), std::string::npos) << xml;
  EXPECT_EQ(readXmlMessage(xml), message) << xml;
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto &test) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "empty name" becomes empty_name. Two descriptions must not become
                           // equal after the replacement, as test names have to be unique.
                           std::string name = test.param.what;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(JsonForm, KeepsEveryTreeExactly) {
  std::vector<host::Tree> children;
  for (const RoundTrip &trip : ROUND_TRIPS) children.push_back(trip.child);
  host::Tree odd = valued(u"odd", u"x");
  odd.type = 0x12345;  // no kind of the host's own
  // This node now has a value and a child at once, a mix that none of the builders makes.
  odd.children.push_back(text(u"and a child"));
  children.push_back(odd);
  const host::Tree message = named(u"Root", children);

  const std::string json = jsonOfMessage(message).dump();
  EXPECT_EQ(readJsonMessage(json), message) << json;
  // The lone surrogate case, "a" and 0xD800, is written as an array of code units, 97 and 55296,
  // since a JSON string in UTF-8 cannot carry half a pair.
  EXPECT_NE(json.find("\"value\":[97,55296]"), std::string::npos) << json;
  // An unknown type is kept as its number: 0x12345 is 74565.
  EXPECT_NE(json.find("\"type\":74565"), std::string::npos) << json;
}

TEST(XmlForm, PrintsWhatTheNodeAddsAsText) {
  // Here each value is a text child instead of a value on the element. Line breaks and indentation
  // go only between elements; around "John Doe" they would become part of the text.
  const host::Tree entry =
      named(u"Root", {named(u"Entry", {named(u"cn", {named(u"Value", {text(u"John Doe")})})})});
  EXPECT_EQ(writeXmlMessage(entry),
            "<Root>\n  <Entry>\n    <cn>\n      <Value>John Doe</Value>\n    </cn>\n"
            "  </Entry>\n</Root>\n");
}

// White space between elements must not turn into text nodes, or an indented file would give
// another tree than a compact one. An element without content, <b/>, reads as a name element and
// not as one with an empty value.
TEST(XmlForm, ReadsLayoutAsNothingAndCommentsAsNothing) {
  EXPECT_EQ(readXmlMessage("<!-- a note -->\n<Root>\n  <a>x</a>\n  <!-- b -->\n  <b/>\n</Root>\n"),
            named(u"Root", {valued(u"a", u"x"), named(u"b")}));
}

// Lines count from 1, and the last field is a piece of the message, not the whole of it.
struct Rejected {
  const char *document;
  long line;
  const char *says;
};

class XmlRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(XmlRejects, NamesTheLineAndTheFault) {
  try {
    readXmlMessage(GetParam().document);
    // Reached only when the reader accepted the document; an exception of another type is not
    // caught below and fails the test too.
    FAIL() << "accepted " << GetParam().document;
  } catch (const InputError &error) {
    EXPECT_EQ(error.line, GetParam().line) << error.what();
    EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlRejects,
    ::testing::Values(
        Rejected{"<Root>\n  <a>\n</Root>\n", 3, "malformed XML"},
        Rejected{"<Root>\n<a id=\"1\"/></Root>", 2, "the attribute \"id\""},
        Rejected{"<Root>\n<a name=\"x\"/></Root>", 2, "the attribute \"name\""},
        Rejected{"<?xml version=\"1.0\"?>\n<!DOCTYPE Root [<!ENTITY e \"x\">]>\n<Root>&e;</Root>",
                 2, "document type declaration"},
        Rejected{"<Root xmlns=\"urn:x\"/>", 1, "namespace"},
        Rejected{"<Root>\n<a escaped=\"true\">\\q</a></Root>", 2, "backslash"},
        Rejected{"", 1, "malformed XML"}));

// Faults inside well-formed JSON are named by their path, as in message.children[0].name. A type
// may be a word such as "name" or a number, but an unknown word is refused.
TEST(JsonForm, RejectsWhatIsNoElement) {
  const std::pair<const char *, const char *> cases[] = {
      {"{\"name\": \"Root\",\n \"type\": }", "malformed JSON"},
      {"{\"name\": \"Root\", \"type\": \"name\", \"kids\": []}", "unknown member \"kids\""},
      {"{\"name\": \"Root\", \"type\": \"name\", \"children\": [{\"name\": 1, \"type\": 0}]}",
       "message.children[0].name"},
      {"{\"name\": \"Root\", \"type\": \"other\"}", "message.type"},
  };
  for (const auto &[document, says] : cases) {
    try {
      readJsonMessage(document);
      // Unlike FAIL, this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << document;
    } catch (const InputError &error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
}

// ---- plain JSON ----------------------------------------------------------------------

const PlainJsonShape RESULTS_UNDER_DIRECTORY{u"Root", {u"Directory"}};

// The shape gives the root's name and the path below it where Entry elements get their special
// form; the default puts them under Root's Directory.
std::string plainOf(const host::Tree &tree, const PlainJsonShape &shape = RESULTS_UNDER_DIRECTORY) {
  std::ostringstream out;
  writePlainJsonMessage(out, tree, shape);
  return out.str();
}

struct PlainTrip {
  const char *what;
  const char *in;   // plain JSON as a person writes it
  const char *out;  // as the runner writes it back
};

// Output is a normal form of the input. Numbers and booleans come back as strings with their
// spelling kept, so 1.50 does not become 1.5. An empty object becomes null, an empty array leaves
// nothing, and a one-item array becomes the bare item. Under the results path the rules differ:
// Entry and each attribute stay arrays even with one item, so "cn": "A" comes back as ["A"], while
// DN stays a string. A Directory without entries shows an empty Entry array.
const PlainTrip PLAIN_TRIPS[] = {
    {"nesting", R"j({"Request": {"Query": {"Filter": "(uid=jdoe)"}}})j",
     R"j({"Request":{"Query":{"Filter":"(uid=jdoe)"}}})j"},
    {"arrays", R"({"Tags": ["a", "b"], "One": ["c"], "Objects": [{"k": "v"}, null]})",
     R"({"Tags":["a","b"],"One":"c","Objects":[{"k":"v"},null]})"},
    {"numbers as written", R"({"n": 1.50, "i": -7, "u": 18446744073709551615, "e": 1e3})",
     R"({"n":"1.50","i":"-7","u":"18446744073709551615","e":"1e3"})"},
    {"booleans", R"({"yes": true, "no": false})", R"({"yes":"true","no":"false"})"},
    {"null and the empty object", R"({"z": null, "e": {}, "a": []})", R"({"z":null,"e":null})"},
    {"an empty message", "{}", "{}"},
    {"non-ASCII and escapes", R"({"cn": "Jos\u00e9 \ud83d\ude00 \"q\" \\ \n", "é": "x"})",
     "{\"cn\":\"Jos\u00e9 \U0001F600 \\\"q\\\" \\\\ \\n\",\"\u00e9\":\"x\"}"},
    {"one name twice in a row", R"({"a": "1", "a": "2"})", R"({"a":["1","2"]})"},
    {"entries",
     R"({"Directory": {"Entry": [{"DN": "uid=a", "mail": ["a@x", "b@x"]},)"
     R"( {"jpegPhoto": [{"base64": "AAE="}], "cn": "A"}]}})",
     R"({"Directory":{"Entry":[{"DN":"uid=a","mail":["a@x","b@x"]},)"
     R"({"jpegPhoto":[{"base64":"AAE="}],"cn":["A"]}]}})"},
    {"no entry", R"({"Directory": {}})", R"({"Directory":{"Entry":[]}})"},
    {"an Entry off the results path is plain", R"({"Other": {"Entry": [{"k": "v"}]}})",
     R"({"Other":{"Entry":{"k":"v"}}})"},
    {"a later member of the path's name is off it",
     R"({"Directory": "x", "Directory2": {"Entry": ["v"]}})",
     R"({"Directory":"x","Directory2":{"Entry":"v"}})"},
};

class PlainJsonRoundTrip : public ::testing::TestWithParam<PlainTrip> {};

TEST_P(PlainJsonRoundTrip, WritesWhatReadsBackAsTheSameTree) {
  const host::Tree tree = readPlainJsonMessage(GetParam().in, RESULTS_UNDER_DIRECTORY, 1000);
  EXPECT_EQ(tree.name, u"Root");
  const std::string written = plainOf(tree);
  EXPECT_EQ(written, GetParam().out) << describe(tree);
  // The written text may differ from the input, so the trees are compared: the normal form must
  // mean exactly what the input meant.
  EXPECT_EQ(readPlainJsonMessage(written, RESULTS_UNDER_DIRECTORY, 1000), tree) << written;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainJsonRoundTrip, ::testing::ValuesIn(PLAIN_TRIPS),
                         [](const auto &test) {
                           // Same rule as for the XML cases: only letters, digits and underscores,
                           // and unique afterwards.
                           std::string name = test.param.what;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(PlainJson, EntriesReadAsTheNodeMakesThem) {
  const host::Tree tree = readPlainJsonMessage(
      R"({"Directory": {"Entry": [{"DN": "uid=a", "cn": ["A"], "p": [{"base64": "AA=="}]}]}})",
      RESULTS_UNDER_DIRECTORY, 1000);
  // Puts the string in a text child and not on the element as valued() does, because the expected
  // tree has entries built that way.
  const auto textElement = [](std::u16string name, std::u16string value) {
    return named(std::move(name), {text(std::move(value))});
  };
  // DN holds its text directly, whereas an attribute gets one child per value: Value for a string,
  // Base64Value for a base64 object, whose text stays encoded.
  EXPECT_EQ(
      tree,
      named(u"Root",
            {named(u"Directory",
                   {named(u"Entry", {textElement(u"DN", u"uid=a"),
                                     named(u"cn", {textElement(u"Value", u"A")}),
                                     named(u"p", {textElement(u"Base64Value", u"AA==")})})})}));
  // The root's name is the reader's to give.
  EXPECT_EQ(readPlainJsonMessage("{}", PlainJsonShape{u"Request", {}}, 10).name, u"Request");
}

// Plain JSON refuses a tree that it could not give back. With the siblings a, b, a, gathering both
// a values in one array would lose the place of b; the table above shows that neighbours of one
// name are fine. A name element with a value and a text node beside an element have no spelling
// either.
TEST(PlainJson, RefusesWhatItCannotHold) {
  const struct {
    const char *what;
    host::Tree tree;
    const char *says;
  } cases[] = {
      {"mixed content", named(u"Root", {named(u"p", {text(u"t"), named(u"b")})}),
       "message.p.\"\": a value element (text between elements)"},
      {"siblings apart",
       named(u"Root", {valued(u"a", u"1"), valued(u"b", u"2"), valued(u"a", u"3")}),
       "message.a: siblings of this name stand apart"},
      {"a lone surrogate", named(u"Root", {valued(u"a", u"\xD800")}), "message.a: it holds a lone"},
      {"a name element with a value",
       named(u"Root", {host::Tree{u"a", ELEMENT_TYPE_NAME, u"v", {}}}),
       "message.a: a name element with a value"},
      {"an entry that is no entry",
       named(u"Root", {named(u"Directory", {named(u"Entry", {valued(u"cn", u"x")})})}),
       "message.Directory.Entry[0].cn: an attribute of an entry is a name element"},
  };
  for (const auto &c : cases) {
    try {
      plainOf(c.tree);
      ADD_FAILURE() << "written: " << c.what;
    } catch (const PlainJsonError &error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.says)) << c.what;
      // Each refusal must also point the user to the exact JSON format, which can hold such trees.
      EXPECT_THAT(error.what(), ::testing::HasSubstr("--output-format json")) << c.what;
    }
  }
}

TEST(PlainJson, RejectsWhatIsNoMessage) {
  const std::pair<const char *, const char *> cases[] = {
      {"[1, 2]", "a message is a JSON object, not an array"},
      {"\"text\"", "a message is a JSON object"},
      {R"({"a": [[1]]})", "message.a: an array in an array has no element form"},
      {R"({"Directory": {"Entry": [{"cn": [1]}]}})",
       "message.Directory.Entry.cn: an entry's values"},
      {R"({"Directory": {"Entry": [{"p": [{"hex": "00"}]}]}})", "a Base64Value is"},
      {"{\"a\":\n 1,}", "malformed JSON"},
      {R"({"a": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})",
       "more than 8 elements (--max-message-elements)"},
  };
  for (const auto &[document, says] : cases) {
    try {
      // The limit of 8 matters to the last case alone, whose array becomes ten elements named a;
      // the other documents are far smaller and fail for their own reason.
      readPlainJsonMessage(document, RESULTS_UNDER_DIRECTORY, 8);
      ADD_FAILURE() << "accepted " << document;
    } catch (const InputError &error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(says)) << document;
    }
  }
}

// The first component names the root and is dropped, so a lone "Root" gives an empty path. Empty
// components are kept: "R..x" yields an empty name and then x.
TEST(PlainJson, PathComponentsFollowTheNodesRule) {
  EXPECT_EQ(pathComponents(u"Request.Directory.Entries"),
            (std::vector<std::u16string>{u"Directory", u"Entries"}));
  EXPECT_EQ(pathComponents(u"Root"), std::vector<std::u16string>{});
  EXPECT_EQ(pathComponents(u"R..x"), (std::vector<std::u16string>{u"", u"x"}));
}

// ---- bounds ---------------------------------------------------------------------------

TEST(MessageBounds, ElementsAreCountedInEveryReader) {
  // This makes six elements: R, four times a, and the text t, which counts as a node of its own.
  // The limit is inclusive, so 6 passes and 5 throws; the JSON below holds three, R, a and b.
  const std::string xml = "<R>" + std::string("<a/>") + "<a/><a/>t<a/></R>";
  EXPECT_NO_THROW(readXmlMessage(xml, 6));
  EXPECT_THROW(readXmlMessage(xml, 5), InputError);
  const std::string json = jsonOfMessage(named(u"R", {named(u"a"), named(u"b")})).dump();
  EXPECT_NO_THROW(readJsonMessage(json, 3));
  try {
    readJsonMessage(json, 2);
    ADD_FAILURE() << "accepted";
  } catch (const InputError &error) {
    EXPECT_STREQ(error.what(), "the message holds more than 2 elements (--max-message-elements)");
  }
}

// The XML writer writes any name, and the reader takes any name its size allows.
TEST(MessageBounds, LongNamesReadBack) {
  // The first name can be a tag, while the semicolon in the second sends it to the name attribute,
  // so both places are tried with 60000 characters. The value of 20 million characters does the
  // same for text.
  const host::Tree message = named(
      u"Root", {valued(std::u16string(60000, u'n'), u"x"),
                valued(u"a;" + std::u16string(60000, u'o'), std::u16string(20'000'000, u'v'))});
  EXPECT_EQ(readXmlMessage(writeXmlMessage(message)), message);
}

// Control characters are shown by code point and bytes that are not UTF-8 by value, while a valid
// é passes unchanged. C2 85 is valid UTF-8 but encodes the control character U+0085, so it is
// escaped too. The literal is split because a hex escape takes in every hex digit after it:
// "\x01b" would be the single character 0x1B.
TEST(ErrorLines, EscapeControlCharactersAndBytesThatAreNotUtf8) {
  EXPECT_EQ(printableLine("a\x01"
                          "b\xff"
                          "c\n\xc3\xa9\xc2\x85\x7f"),
            "a<U+0001>b<0xFF>c<U+000A>\u00e9<U+0085><U+007F>");
  // The first two bytes of a three-byte sequence that never ends are shown one by one.
  EXPECT_EQ(printableLine("\xe2\x82"), "<0xE2><0x82>");
}

TEST(TimingStats, PercentilesByNearestRankWithinOnePercent) {
  TimingStats stats;
  // Without samples a percentile is zero, not an error.
  EXPECT_EQ(stats.percentile(0.5).count(), 0);
  for (int ms = 1; ms <= 100; ++ms) stats.add(std::chrono::milliseconds(ms));
  // The result may lie up to one percent above the exact rank but not below it: for the median of
  // 1 to 100 ms, 50 to 50.5 ms passes. The maximum is compared exactly.
  const auto near = [](std::chrono::nanoseconds got, double ms) {
    return got.count() >= ms * 1e6 && got.count() <= ms * 1.01e6;
  };
  EXPECT_TRUE(near(stats.percentile(0.50), 50)) << stats.percentile(0.50).count();
  EXPECT_TRUE(near(stats.percentile(0.90), 90)) << stats.percentile(0.90).count();
  EXPECT_TRUE(near(stats.percentile(0.99), 99)) << stats.percentile(0.99).count();
  EXPECT_EQ(stats.max(), std::chrono::milliseconds(100));
  EXPECT_EQ(stats.count(), 100u);
  // The unit follows the size: 850 microseconds stay whole, 1234 become 1.23 ms with two decimals,
  // and 2500 ms become 2.50 s.
  EXPECT_EQ(durationText(std::chrono::microseconds(850)), "850 \u00b5s");
  EXPECT_EQ(durationText(std::chrono::microseconds(1234)), "1.23 ms");
  EXPECT_EQ(durationText(std::chrono::milliseconds(2500)), "2.50 s");
}

}  // namespace
}  // namespace ostrel::run
