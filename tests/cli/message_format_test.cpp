// Message files: trees survive XML and JSON, escapes included, and bad documents are named.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tools/input_error.hpp"
#include "tools/message_json.hpp"
#include "tools/message_xml.hpp"

namespace ostrel::run {
namespace {

host::Tree named(std::u16string name, std::vector<host::Tree> children = {}) {
  return host::Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
host::Tree valued(std::u16string name, std::u16string value) {
  return host::Tree{std::move(name), host::ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}
host::Tree text(std::u16string value) {
  return host::Tree{u"", ELEMENT_TYPE_VALUE, std::move(value), {}};
}

struct RoundTrip {
  const char *what;
  host::Tree child;   // under the root element "Root"
  const char *inXml;  // a piece of the XML that it must print as
};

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
  EXPECT_NE(xml.find(GetParam().inXml), std::string::npos) << xml;
  EXPECT_EQ(readXmlMessage(xml), message) << xml;
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto &test) {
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
  odd.children.push_back(text(u"and a child"));
  children.push_back(odd);
  const host::Tree message = named(u"Root", children);

  const std::string json = jsonOfMessage(message).dump();
  EXPECT_EQ(readJsonMessage(json), message) << json;
  EXPECT_NE(json.find("\"value\":[97,55296]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"type\":74565"), std::string::npos) << json;
}

TEST(XmlForm, PrintsWhatTheNodeAddsAsText) {
  const host::Tree entry =
      named(u"Root", {named(u"Entry", {named(u"cn", {named(u"Value", {text(u"John Doe")})})})});
  EXPECT_EQ(writeXmlMessage(entry),
            "<Root>\n  <Entry>\n    <cn>\n      <Value>John Doe</Value>\n    </cn>\n"
            "  </Entry>\n</Root>\n");
}

TEST(XmlForm, ReadsLayoutAsNothingAndCommentsAsNothing) {
  EXPECT_EQ(readXmlMessage("<!-- a note -->\n<Root>\n  <a>x</a>\n  <!-- b -->\n  <b/>\n</Root>\n"),
            named(u"Root", {valued(u"a", u"x"), named(u"b")}));
}

struct Rejected {
  const char *document;
  long line;
  const char *says;
};

class XmlRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(XmlRejects, NamesTheLineAndTheFault) {
  try {
    readXmlMessage(GetParam().document);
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
      ADD_FAILURE() << "accepted " << document;
    } catch (const InputError &error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace ostrel::run
