// Node contexts: what "OstrelNode" gets, what any other class gets, the terminal lists.
#include "node/node_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "node/attribute_table.h"
#include "plugin/ostrel_node.h"
#include "tests/node/owned_context.hpp"

namespace ostrel {
namespace {

using testing_support::makeNodeContext;
using testing_support::OwnedContext;

// Flattens a terminal list into (name, handle) pairs by following `next` to null, so one
// comparison covers names, handles, order and length. An empty list gives an empty vector.
std::vector<std::pair<std::u16string, CciTerminal *>> listed(const TerminalListEntry *entry) {
  std::vector<std::pair<std::u16string, CciTerminal *>> result;
  for (; entry != nullptr; entry = entry->next) result.emplace_back(entry->name, entry->terminal);
  return result;
}

// Contexts are locals of the test bodies, so each is destroyed before TearDown resets the host.
class NodeContextTest : public testing::Test {
 protected:
  void SetUp() override { host::reset(); }
  void TearDown() override { host::reset(); }
};

TEST_F(NodeContextTest, OstrelNodeGetsItsAttributesAndTerminalsInOrder) {
  CciNode *node = host::createNodeObject(u"lookup");
  // The first argument is ignored: a pointer that must never be followed shows it.
  CciFactory *ignored = reinterpret_cast<CciFactory *>(std::uintptr_t{1});
  // Journaling is on only while the context is made. The node object created earlier therefore
  // leaves no entry, and the journal can be compared as a whole below.
  host::setJournaling(true);
  OwnedContext context = makeNodeContext(u"OstrelNode", node, ignored);
  host::setJournaling(false);
  ASSERT_TRUE(context);

  EXPECT_EQ(context->nodeObject, node);
  EXPECT_EQ(std::u16string(context->className), u"OstrelNode");

  // One entry per row of the node's table, in its order, typed and sized by the row's kind.
  std::vector<std::u16string> names;
  // Table and list are walked in step. A null entry inside the loop means the list is too short;
  // an entry left over after it means the list is too long.
  const AttributeTableEntry *entry = context->attributeHead;
  for (const NodeAttributeRow &row : NODE_ATTRIBUTES) {
    ASSERT_NE(entry, nullptr) << testing::PrintToString(std::u16string(row.name));
    names.emplace_back(entry->name);
    EXPECT_EQ(names.back(), row.name);
    EXPECT_EQ(entry->type, holdsText(row.kind) ? ATTRIBUTE_TYPE_STRING : ATTRIBUTE_TYPE_INTEGER)
        << testing::PrintToString(names.back());
    // Compared for integer rows too, so textCapacity must give for their kinds the same number the
    // entry stores.
    EXPECT_EQ(entry->capacity, textCapacity(row.kind)) << testing::PrintToString(names.back());
    // Only the last entry has no successor, and the tail must point at it.
    if (entry->next == nullptr) {
      EXPECT_EQ(context->attributeTail, entry);
    }
    entry = entry->next;
  }
  EXPECT_EQ(entry, nullptr);
  // The nine come first, in this order, whatever is appended behind them.
  const std::vector<std::u16string> nine = {u"Server",
                                            u"Port",
                                            u"BindDN",
                                            u"Password",
                                            u"SearchbaseElement",
                                            u"FilterElement",
                                            u"SearchResultsRoot",
                                            u"Searchbase",
                                            u"Filter"};
  // Taking nine names is valid because the loop above stored one per row; the table must keep at
  // least nine rows for this range to exist.
  EXPECT_EQ(std::vector<std::u16string>(names.begin(), names.begin() + 9), nine);
  // Texts that flows write long hold more; the others keep what the nine keep.
  for (const char16_t *name : {u"FilterTemplate", u"SearchbaseTemplate", u"Attributes"}) {
    // Building a string from the wanted name makes == compare characters rather than pointers. A
    // name missing from the table yields the end iterator, which the assertion stops before it is
    // dereferenced.
    const auto row =
        std::find_if(std::begin(NODE_ATTRIBUTES), std::end(NODE_ATTRIBUTES),
                     [&](const NodeAttributeRow &r) { return r.name == std::u16string(name); });
    ASSERT_NE(row, std::end(NODE_ATTRIBUTES));
    // 1,023 characters and a terminator are 1,024 two-byte units, or 2,048 bytes.
    EXPECT_EQ(textCapacity(row->kind), 1023);
  }

  // All three terminals, in this order, created with the node object given.
  std::vector<host::JournalEntry> expected = {
      {host::Operation::CreateInputTerminal, node, u"in", 0},
      {host::Operation::CreateOutputTerminal, node, u"out", 0},
      {host::Operation::CreateOutputTerminal, node, u"failure", 0},
  };
  // The whole journal is compared, so an additional host call or a different creation order fails
  // as well as a missing terminal.
  EXPECT_EQ(host::journal(), expected);

  std::vector<host::TerminalRecord> made = host::terminals(node);
  // Must stop the test on a mismatch, since made[0] to made[2] are indexed below as in, out and
  // failure.
  ASSERT_EQ(made.size(), 3u);
  using Listed = std::vector<std::pair<std::u16string, CciTerminal *>>;
  EXPECT_EQ(listed(context->inputTerminalHead), (Listed{{u"in", made[0].handle}}));
  EXPECT_EQ(listed(context->outputTerminalHead),
            (Listed{{u"out", made[1].handle}, {u"failure", made[2].handle}}));
  // With one input, head and tail are the same entry; with two outputs, the tail is the entry
  // right after the head.
  EXPECT_EQ(context->inputTerminalTail, context->inputTerminalHead);
  EXPECT_EQ(context->outputTerminalTail, context->outputTerminalHead->next);
  // Without this, a null handle both in the host's record and in the list would have compared
  // equal above.
  for (const host::TerminalRecord &terminal : made) EXPECT_NE(terminal.handle, nullptr);
}

TEST_F(NodeContextTest, TerminalLookupsMatchExactlyWithinTheirOwnList) {
  CciNode *node = host::createNodeObject(u"lookup");
  OwnedContext context = makeNodeContext(u"OstrelNode", node);
  ASSERT_TRUE(context);

  // The expected handles come from the host, not from the lookups being tested. The last argument
  // is false for the input terminal and true for the outputs.
  CciTerminal *in = host::findTerminal(node, u"in", false);
  CciTerminal *out = host::findTerminal(node, u"out", true);
  CciTerminal *failure = host::findTerminal(node, u"failure", true);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(getInputTerminalHandle(context.get(), u"in"), in);
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"out"), out);
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"failure"), failure);

  struct Miss {
    bool output;
    const char16_t *name;
  };
  // The cases cover a right name in the wrong list, changed case, a trailing space, a prefix, a
  // longer name and the empty name. "ou" and "failures" would match if the comparison stopped at
  // the end of the shorter string.
  for (const Miss &miss : {Miss{true, u"in"}, Miss{false, u"out"}, Miss{true, u"Out"},
                           Miss{true, u"OUT"}, Miss{true, u"out "}, Miss{true, u"ou"},
                           Miss{true, u"failures"}, Miss{false, u"In"}, Miss{true, u""}}) {
    CciTerminal *found = miss.output ? getOutputTerminalHandle(context.get(), miss.name)
                                     : getInputTerminalHandle(context.get(), miss.name);
    EXPECT_EQ(found, nullptr) << (miss.output ? "output " : "input ")
                              << testing::PrintToString(std::u16string(miss.name));
  }
}

// Any other class name, however close, makes an empty context and calls the host for nothing.
class OtherClassTest : public testing::TestWithParam<std::u16string> {
 protected:
  void SetUp() override { host::reset(); }
  void TearDown() override { host::reset(); }
};

// Runs once for each name in the list below. The null list pointers show that nothing was stored,
// the empty journal that the host was not asked, and the lookups that callers get an ordinary
// miss: null for a handle, 1 for an attribute.
TEST_P(OtherClassTest, GetsAnEmptyContext) {
  const std::u16string &className = GetParam();
  CciNode *node = host::createNodeObject(u"other");
  host::setJournaling(true);
  OwnedContext context = makeNodeContext(className.c_str(), node);
  host::setJournaling(false);
  ASSERT_TRUE(context);

  EXPECT_EQ(context->nodeObject, node);
  // Stored cut to the field, while the whole name decided the class.
  EXPECT_EQ(std::u16string(context->className), className.substr(0, CLASS_NAME_SIZE - 1));
  EXPECT_EQ(context->attributeHead, nullptr);
  EXPECT_EQ(context->attributeTail, nullptr);
  EXPECT_EQ(context->inputTerminalHead, nullptr);
  EXPECT_EQ(context->inputTerminalTail, nullptr);
  EXPECT_EQ(context->outputTerminalHead, nullptr);
  EXPECT_EQ(context->outputTerminalTail, nullptr);
  EXPECT_TRUE(host::journal().empty());
  EXPECT_TRUE(host::terminals(node).empty());

  EXPECT_EQ(getInputTerminalHandle(context.get(), u"in"), nullptr);
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"out"), nullptr);
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"failure"), nullptr);
  // The marker in the first unit shows whether a call that returned 1 still wrote to the caller's
  // buffer.
  CciChar buffer[256] = {u'#'};
  EXPECT_EQ(getAttributeName(context.get(), 0, buffer), 1);
  EXPECT_EQ(setAttribute(context.get(), u"Server", u"ldap.example.com"), 1);
  EXPECT_EQ(getAttribute(context.get(), u"Server", buffer, 512), 1);
  EXPECT_EQ(buffer[0], u'#');
}

// U+0100 has a zero low byte, so a comparison of low bytes alone would take it for the terminator
// and accept the name. The three long names have 127, 128 and 310 characters, as "OstrelNode"
// itself has 10.
INSTANTIATE_TEST_SUITE_P(
    Names, OtherClassTest,
    testing::Values(u"ostrelnode", u"OSTRELNODE", u"ostrelNode", u"OstrelNode ", u" OstrelNode",
                    u"OstrelNod", u"OstrelNodeFactory", u"", u"OstrelNode\u0100",
                    // Longer than the field: the cut copy would read "OstrelNode...".
                    u"OstrelNode" + std::u16string(117, u'x'),
                    u"OstrelNode" + std::u16string(118, u'x'),
                    u"OstrelNode" + std::u16string(300, u'x')));

TEST_F(NodeContextTest, TerminalTheHostCouldNotCreateStaysListedWithoutAHandle) {
  CciNode *node = host::createNodeObject(u"lookup");
  // The fault strikes the creation of "out" alone; "failure", created next by the same operation,
  // must still get its handle.
  host::injectFault(host::Operation::CreateOutputTerminal, 1, CCI_FAILURE);
  OwnedContext context = makeNodeContext(u"OstrelNode", node);
  // A terminal that could not be created does not make the creation of the context fail.
  ASSERT_TRUE(context);

  using Listed = std::vector<std::pair<std::u16string, CciTerminal *>>;
  Listed outputs = listed(context->outputTerminalHead);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], (std::pair<std::u16string, CciTerminal *>{u"out", nullptr}));
  EXPECT_EQ(outputs[1].first, u"failure");
  EXPECT_NE(outputs[1].second, nullptr);
  // A null result thus has two meanings: the name is not listed, or it is listed without a handle.
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"out"), nullptr);
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"failure"), outputs[1].second);
  EXPECT_NE(getInputTerminalHandle(context.get(), u"in"), nullptr);
}

TEST_F(NodeContextTest, InsertedTerminalsAppendAndTheFirstOfANameWins) {
  CciNode *node = host::createNodeObject(u"lookup");
  // A class other than "OstrelNode" starts with empty lists, so the entries inserted here are the
  // only ones and can be compared directly with head and tail.
  OwnedContext context = makeNodeContext(u"Other", node);
  ASSERT_TRUE(context);

  TerminalListEntry *first = insertOutputTerminalListEntry(context.get(), u"out");
  TerminalListEntry *second = insertOutputTerminalListEntry(context.get(), u"out");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(context->outputTerminalHead, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(context->outputTerminalTail, second);
  // A repeated name is not refused. Both entries stay linked, but the lookup answers with the
  // earlier one, so the second handle is reachable only through the list.
  EXPECT_EQ(getOutputTerminalHandle(context.get(), u"out"), first->terminal);
  EXPECT_EQ(context->inputTerminalHead, nullptr);

  // A name longer than the field is stored cut to 255 characters; the host gets it whole.
  std::u16string longName(300, u'n');
  TerminalListEntry *cut = insertInputTerminalListEntry(context.get(), longName.c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::u16string(cut->name), longName.substr(0, TERMINAL_NAME_SIZE - 1));
  EXPECT_EQ(host::terminals(node).back().name, longName);
  EXPECT_EQ(getInputTerminalHandle(context.get(), longName.substr(0, 255).c_str()), cut->terminal);
  // The lookup compares with the stored, cut name: the first 255 characters find the entry, while
  // the full 300 that were passed at insertion do not.
  EXPECT_EQ(getInputTerminalHandle(context.get(), longName.c_str()), nullptr);
}

}  // namespace
}  // namespace ostrel
