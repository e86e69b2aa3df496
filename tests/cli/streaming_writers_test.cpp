// The writers that stream a message to its output print what a document or a JSON value of
// it prints, byte for byte, from a tree and from the host's message in place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/message_view.hpp"
#include "tests/cli/xml_document_writer.hpp"
#include "tools/json_text.hpp"
#include "tools/message_json.hpp"
#include "tools/message_plain_json.hpp"
#include "tools/message_xml.hpp"

namespace ostrel::run {
namespace {

using host::Tree;

// The value is nullopt, not an empty string: the two are different states of a node, and the table
// below holds both.
Tree named(std::u16string name, std::vector<Tree> children = {}) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
Tree valued(std::u16string name, std::u16string value) {
  return Tree{std::move(name), host::ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}
// A nameless node that only carries text, so it can stand between elements as mixed content.
Tree text(std::u16string value) { return Tree{u"", ELEMENT_TYPE_VALUE, std::move(value), {}}; }

// Wraps from the inside out, moving the tree built so far into a new parent on each turn. With
// levels 300 the leaf ends up under 300 elements named level; with 0 the inner tree comes back
// unchanged.
Tree nested(int levels, Tree inner) {
  for (int i = 0; i < levels; ++i) inner = named(u"level", {std::move(inner)});
  return inner;
}

// The description doubles as the test's name once cleaned up, so each row needs one that is still
// distinct after that.
struct Awkward {
  const char *what;
  Tree tree;
};

// Longer than 65535, so a length kept in 16 bits would not hold it. It must stay above the table,
// which copies it while being initialized: within one file, such objects are initialized in order
// of definition.
const std::u16string LONG_NAME(70000, u'n');

const Awkward AWKWARD[] = {
    {"markup in text and names",
     named(u"R", {valued(u"f", u"(&(a<b)(c>d)) \"q\" 'a' ]]>"), valued(u"a\"b<&>", u"x")})},
    {"line breaks, tabs and DEL",
     named(u"R", {valued(u"f", u"a\tb\nc\rd\u007f"), valued(u"a\tb\nc\r\u007f", u"")})},
    {"control characters", named(u"R", {valued(u"f", u"a\u0001b\\c\u001f"),
                                        valued(u"n\u0007", u"\\"), named(u"\u0000")})},
    {"lone surrogates and U+FFFE",
     named(u"R", {valued(u"f", u"a\xD800"), valued(u"g", u"\xDC00z"),
                  valued(u"\xDBFF", u"\uFFFE\uFFFF"), valued(u"pair", u"\U0001F600")})},
    {"non-ASCII names and texts",
     named(u"R", {valued(u"Jos\u00e9", u"\u4e2d\u6587 \U0001F600 \u0080\u009f\u00a0"),
                  valued(u"\u00e9l\u00e8ve;lang-fr", u"x"), named(u"\U00010000x"),
                  named(u"\u0300start")})},
    {"names XML cannot hold",
     named(u"R", {valued(u"2.5.4.3", u"x"), valued(u"a:b", u"y"), named(u""), valued(u"_", u"z"),
                  named(u"-a"), named(u".a"), named(u"a b"), valued(u"x;binary", u"")})},
    {"empty values", named(u"R", {valued(u"e", u""), text(u""), named(u"n", {text(u"")}),
                                  Tree{u"", ELEMENT_TYPE_VALUE, std::nullopt, {}}})},
    {"mixed content",
     named(u"R", {named(u"p", {text(u"before"), named(u"b", {named(u"c")}), text(u"after \u0007")}),
                  Tree{u"m", ELEMENT_TYPE_NAME, u"val", {named(u"k", {named(u"j")})}},
                  named(u"w", {text(u"  "), named(u"z")})})},
    {"other types",
     named(u"R", {Tree{u"odd", 0x12345, u"v", {}}, Tree{u"neg", -2, std::nullopt, {}},
                  Tree{u"", 0, std::nullopt, {named(u"x")}},
                  Tree{u"v", ELEMENT_TYPE_VALUE, u"named value", {}}})},
    {"deep nesting", nested(300, valued(u"leaf", u"x"))},
    {"long names", named(u"R", {valued(LONG_NAME, u"v"), named(LONG_NAME + u";x")})},
    {"a bare root", named(u"Root")},
    {"a root with a value", Tree{u"Root", host::ELEMENT_TYPE_NAME_VALUE, u"only", {}}},
};

std::string streamedXml(const Tree &tree) {
  StringSink out;
  writeXmlMessage(out, tree);
  return out.take();
}
// The indent is handed on as it is, so it has to mean here what it means to the JSON library's
// dump.
std::string streamedJson(const Tree &tree, int indent) {
  StringSink out;
  writeJsonMessage(out, tree, indent);
  return out.take();
}

// The tree's message in the host, written in place.
struct InPlace {
  explicit InPlace(const Tree &tree) : message(host::createMessage(tree)), view(message.get()) {}
  std::string xml() const {
    StringSink out;
    writeXmlMessage(out, view);
    return out.take();
  }
  std::string json(int indent) const {
    StringSink out;
    writeJsonMessage(out, view, indent);
    return out.take();
  }
  // Declared before the view because members are initialized in this order: the view's initializer
  // reads the message. Destruction runs the other way, so the view goes first.
  host::OwnedMessage message;
  host::MessageView view;
};

// The document writer and the JSON value give the expected text, and each streaming writer is run
// on the tree and on the host's message. That makes six comparisons per tree: two for XML and two
// for each of the two indents. EXPECT lets the rest run after one differs.
void expectSameOutput(const Tree &tree) {
  const std::string xml = testing::xmlDocumentOf(tree);
  EXPECT_EQ(streamedXml(tree), xml);
  const InPlace inPlace(tree);
  EXPECT_EQ(inPlace.xml(), xml);
  // For dump, -1 means everything on one line and 2 means line breaks with two spaces per level,
  // so both layouts are covered.
  for (const int indent : {-1, 2}) {
    const std::string json = jsonOfMessage(tree).dump(indent);
    EXPECT_EQ(streamedJson(tree, indent), json) << "indent " << indent;
    EXPECT_EQ(inPlace.json(indent), json) << "indent " << indent;
  }
}

class StreamingWriters : public ::testing::TestWithParam<Awkward> {};

TEST_P(StreamingWriters, PrintWhatTheDocumentAndTheJsonValuePrint) {
  expectSameOutput(GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamingWriters, ::testing::ValuesIn(AWKWARD),
                         [](const auto &test) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "lone surrogates and U+FFFE" becomes lone_surrogates_and_U_FFFE.
                           std::string name = test.param.what;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Trees drawn from the awkward pieces above, of every shape up to 40 levels: what no table
// of hand-made cases covers, with the same seed every run.
TEST(StreamingWriters, PrintTheSameForTreesOfEveryShape) {
  const std::u16string names[] = {u"a",      u"",    u"2.5",    u"_",     u"n\u0001",
                                  u"\u00e9", u"x y", u"\xD800", u"Entry", u"a\"<"};
  const std::u16string texts[] = {u"",       u"t",      u" ",          u"<&>\"\r\n\t", u"\\",
                                  u"\u0000", u"\xDC00", u"\U0001F600", u"\uFFFE",      u"\u4e2d"};
  const std::int32_t types[] = {ELEMENT_TYPE_NAME, ELEMENT_TYPE_VALUE,
                                host::ELEMENT_TYPE_NAME_VALUE, 0, 7};
  // The engine's sequence is fixed by the standard but the distribution's is not, so another
  // standard library may draw other trees from this seed.
  std::mt19937 random(2112);
  // Both bounds of the distribution are inclusive, hence the size less one.
  const auto pick = [&](const auto &from) {
    return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(random)];
  };
  // A std::function rather than auto, because the lambda calls itself through the captured
  // variable.
  std::function<Tree(int)> draw = [&](int depth) {
    // Braces evaluate their initializers left to right, so the name is drawn before the type.
    // Reordering any draw changes every later tree.
    Tree tree{pick(names), pick(types), std::nullopt, {}};
    if (random() % 3 == 0) tree.name.clear();
    // The value is drawn without regard to the type, so a node may have a value its type does not
    // announce, or lack one it does.
    if (random() % 2 == 0) tree.value = pick(texts);
    // Nodes at depths 0 to 2 get 0 to 4 children, two on average; deeper ones get 0 to 2, one on
    // average, so a tree can run deep without growing at every level. Depth 40 ends the recursion.
    const int children = depth >= 40 ? 0 : static_cast<int>(random() % (depth < 3 ? 5 : 3));
    for (int i = 0; i < children; ++i) tree.children.push_back(draw(depth + 1));
    return tree;
  };
  for (int i = 0; i < 300; ++i) {
    const Tree tree = draw(0);
    // Adds the drawn tree to any failure message, since no table row identifies it.
    SCOPED_TRACE(host::describe(tree));
    expectSameOutput(tree);
    // One differing tree is enough to study; later ones would bury it in output.
    if (::testing::Test::HasFailure()) break;
  }
}

// The run's own texts (terminal and input names) beside a message in a JSON line: bytes that
// are not UTF-8, as the JSON library replaces them.
TEST(StreamingWriters, ReplaceWhatIsNotUtf8AsTheJsonLibraryDoes) {
  const std::string cases[] = {"plain",
                               "a\"b\\c\n\t\x01\x7f",
                               "\xff",
                               "a\xc3",
                               "\xe2\x82",
                               "\xe0\x80\x80",
                               "\xed\xa0\x80x",
                               "\xf4\x90\x80\x80",
                               "\xc3\xa9\xf0\x9f\x98\x80",
                               "\x80\x80",
                               "\xf0\x9f\x98",
                               "ok\xc0\xaf",
                               ""};
  for (const std::string &bytes : cases) {
    std::string ours;
    appendJsonString(ours, bytes, NotUtf8::Replaced);
    // The replace handler is passed explicitly because dump's default throws on invalid UTF-8. The
    // false keeps valid non-ASCII characters as they are instead of escaping them. Comparing whole
    // strings also checks how many replacements a broken sequence yields.
    EXPECT_EQ(ours, nlohmann::ordered_json(bytes).dump(
                        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << bytes;
  }
}

// Plain JSON reads the host's message in place as it reads a tree.
TEST(StreamingWriters, WritePlainJsonInPlaceAsFromATree) {
  const PlainJsonShape shape{u"Root", {u"Directory"}};
  const Tree entry = named(
      u"Entry",
      {named(u"DN", {text(u"uid=j\u00e9,o=x")}),
       named(u"mail", {named(u"Value", {text(u"a\"b")}), named(u"Base64Value", {text(u"AAE=")})})});
  // The same entry appears twice under Directory, and t has two children named a, so repeated
  // names are compared as well as single ones.
  const Tree tree =
      named(u"Root", {named(u"Directory", {entry, entry}), valued(u"q", u"\u0001"), named(u"n"),
                      named(u"t", {valued(u"a", u"1"), valued(u"a", u"2")})});
  for (const int indent : {0, 2}) {
    StringSink fromTree;
    writePlainJsonMessage(fromTree, tree, shape, indent);
    const InPlace inPlace(tree);
    StringSink fromHost;
    writePlainJsonMessage(fromHost, inPlace.view, shape, indent);
    // The two outputs are compared with each other, not with a fixed text, so a format change that
    // affects both alike does not fail here.
    EXPECT_EQ(fromHost.take(), fromTree.take());
  }
}

}  // namespace
}  // namespace ostrel::run
