// The message model through the interface: new messages, the walk, copied names and values,
// deep copies.
#include <algorithm>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

using ElementOperationTest = HostTest;

// Drives the message model through its C interface and compares the outcome with plain Tree
// values. createMessage turns a Tree into a live message, the cni calls read or change it, and
// messageTree reads it back for the comparison. Return codes are preset to -7, so a call that
// leaves its slot unwritten fails the check. OwnedMessage releases the messages at the end of a
// test, before the fixture compares the live message count.
TEST_F(ElementOperationTest, CreateMessageMakesARootNamedRootInTheGivenContext) {
  OwnedMessage input(createMessage(sampleTree()));
  int rc = -7;
  CciMessageContext *context = cniGetMessageContext(&rc, input.get());
  ASSERT_EQ(rc, CCI_SUCCESS);
  OwnedMessage output(cniCreateMessage(&rc, context));
  ASSERT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(cniGetMessageContext(nullptr, output.get()), context);
  EXPECT_EQ(messageTree(output.get()), element(u"Root"));
  // A message built by createMessage without a given context brings its own, so the two must
  // differ.
  EXPECT_NE(cniGetMessageContext(nullptr, OwnedMessage(createMessage(element(u"R"))).get()),
            context);
}

// The context is reached only through a raw pointer, so its lifetime shows in whether
// cniCreateMessage still accepts it.
TEST_F(ElementOperationTest, ContextLivesAsLongAsOneOfItsMessages) {
  CciMessage *input = createMessage(sampleTree());
  CciMessageContext *context = cniGetMessageContext(nullptr, input);
  OwnedMessage output(cniCreateMessage(nullptr, context));
  // The message that brought the context goes first; `output` alone must now keep the context
  // alive.
  deleteMessage(input);
  int rc = -7;
  OwnedMessage another(cniCreateMessage(&rc, context));
  EXPECT_EQ(rc, CCI_SUCCESS);
  another.reset();
  output.reset();
  // Both remaining messages are gone, so the same pointer is now a stale handle: null and
  // CCI_INV_HANDLE.
  EXPECT_EQ(cniCreateMessage(&rc, context), nullptr);
  EXPECT_EQ(rc, CCI_INV_HANDLE);
}

TEST_F(ElementOperationTest, WalkVisitsChildrenInOrder) {
  OwnedMessage message(createMessage(sampleTree()));
  int rc = -7;
  CciElement *first = cniFirstChild(&rc, rootOf(message.get()));
  EXPECT_EQ(rc, CCI_SUCCESS);
  CciElement *second = cniNextSibling(&rc, first);
  EXPECT_EQ(nameOf(first), u"Properties");
  EXPECT_EQ(nameOf(second), u"Body");
  EXPECT_EQ(valueOf(cniFirstChild(nullptr, second)), u"one");
  // The end of the siblings is a null with CCI_SUCCESS, so a walker can tell it from a failure
  // only by the code. The slot is preset again to prove that this call writes it.
  rc = -7;
  EXPECT_EQ(cniNextSibling(&rc, second), nullptr);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(cniFirstChild(&rc, cniFirstChild(nullptr, second)), nullptr);
  EXPECT_EQ(rc, CCI_SUCCESS);
}

TEST_F(ElementOperationTest, NamesAndValuesAreCopiedWhenSet) {
  OwnedMessage message(createMessage(element(u"Root")));
  CciElement *child = cniCreateElementAsLastChild(nullptr, rootOf(message.get()));
  CciChar name[] = u"cn";
  CciChar value[] = u"John";
  int rc = -7;
  cniSetElementName(&rc, child, name);
  EXPECT_EQ(rc, CCI_SUCCESS);
  cniSetElementType(&rc, child, ELEMENT_TYPE_NAME_VALUE);
  EXPECT_EQ(rc, CCI_SUCCESS);
  cniSetElementCharacterValue(&rc, child, value, 4);
  EXPECT_EQ(rc, CCI_SUCCESS);
  // Overwrites the caller's buffers after the calls, sparing the terminators; a model that kept
  // the pointers would read back XX and YYYY instead of cn and John.
  std::fill(std::begin(name), std::end(name) - 1, u'X');
  std::fill(std::begin(value), std::end(value) - 1, u'Y');
  EXPECT_EQ(messageTree(message.get()), element(u"Root", {valued(u"cn", u"John")}));
}

// The length alone decides how much is stored: 3 units of "abcdef" give "abc", and length 0 gives
// an empty value even for a null text. A null text with length 2, or a negative length, fails and
// leaves the element without a value.
TEST_F(ElementOperationTest, CharacterValueTakesExactlyLengthUnits) {
  // The zero in the middle must be stored like any other unit and not end the value.
  const CciChar withZero[] = {u'a', u'\0', u'b', u'c'};
  struct Case {
    const CciChar *text;
    int length;
    // nullopt means no value at all, which is different from an empty one.
    std::optional<std::u16string> stored;
    int rc;
  } cases[] = {
      {u"abcdef", 3, u"abc", CCI_SUCCESS},
      {withZero, 4, std::u16string(withZero, 4), CCI_SUCCESS},
      {u"abc", 0, u"", CCI_SUCCESS},
      {nullptr, 0, u"", CCI_SUCCESS},
      {nullptr, 2, std::nullopt, CCI_FAILURE},
      {u"abc", -1, std::nullopt, CCI_FAILURE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    OwnedMessage message(createMessage(element(u"Root")));
    int rc = -7;
    cniSetElementCharacterValue(&rc, rootOf(message.get()), c.text, c.length);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(messageTree(message.get()).value, c.stored);
  }
}

TEST_F(ElementOperationTest, NewElementIsTheLastChildWithNoNameValueOrType) {
  OwnedMessage message(createMessage(sampleTree()));
  int rc = -7;
  CciElement *created = cniCreateElementAsLastChild(&rc, rootOf(message.get()));
  EXPECT_EQ(rc, CCI_SUCCESS);
  Tree expected = sampleTree();
  expected.children.push_back(Tree{u"", 0, std::nullopt, {}});
  EXPECT_EQ(messageTree(message.get()), expected) << describe(messageTree(message.get()));
  // The sample root has two children, so two steps from the first must arrive at the new element.
  EXPECT_EQ(cniNextSibling(nullptr,
                           cniNextSibling(nullptr, cniFirstChild(nullptr, rootOf(message.get())))),
            created);
}

TEST_F(ElementOperationTest, CopyAppendsIndependentDeepCopiesOfTheChildren) {
  OwnedMessage input(createMessage(sampleTree()));
  OwnedMessage output(createMessage(element(u"Root", {element(u"Existing")})));
  int rc = -7;
  // Only the children of the source root are copied, after what the target already has: Existing,
  // Properties, Body.
  cniCopyElementTree(&rc, rootOf(input.get()), rootOf(output.get()));
  ASSERT_EQ(rc, CCI_SUCCESS);
  Tree expected = element(u"Root", {element(u"Existing")});
  for (const Tree &child : sampleTree().children) expected.children.push_back(child);
  EXPECT_EQ(messageTree(output.get()), expected) << describe(messageTree(output.get()));

  // Changing either side afterwards leaves the other as it was.
  CciElement *copiedBase =
      cniFirstChild(nullptr, cniNextSibling(nullptr, cniFirstChild(nullptr, rootOf(output.get()))));
  cniSetElementName(nullptr, copiedBase, u"Changed");
  // Adds a child to the input's Properties, whose copy in the output must keep the single child it
  // had. Releasing the input next shows that the copy borrows nothing from it.
  cniCreateElementAsLastChild(nullptr, cniFirstChild(nullptr, rootOf(input.get())));
  input.reset();
  EXPECT_EQ(nameOf(copiedBase), u"Changed");
  EXPECT_EQ(messageTree(output.get()).children[1].children.size(), 1u);
}

// The target lies inside the source here, so a copy that read the source while appending could
// meet its own additions and never finish.
TEST_F(ElementOperationTest, CopyIntoItsOwnSubtreeCopiesTheSubtreeAsItWas) {
  OwnedMessage message(createMessage(sampleTree()));
  CciElement *root = rootOf(message.get());
  CciElement *body = cniNextSibling(nullptr, cniFirstChild(nullptr, root));
  int rc = -7;
  cniCopyElementTree(&rc, root, body);
  EXPECT_EQ(rc, CCI_SUCCESS);
  cniCopyElementTree(&rc, root, root);
  EXPECT_EQ(rc, CCI_SUCCESS);

  Tree once = sampleTree();
  // Body, at index 1, held Item and now also holds copies of Properties and of Body as it was,
  // with Item alone.
  for (const Tree &child : sampleTree().children) once.children[1].children.push_back(child);
  Tree twice = once;
  // Copying the root onto itself doubles its two children to four; the second pair includes the
  // already enlarged Body.
  for (const Tree &child : once.children) twice.children.push_back(child);
  EXPECT_EQ(messageTree(message.get()), twice) << describe(messageTree(message.get()));
}

// Elements, names and texts are kept in blocks: a tree of a thousand elements, with names
// by the hundred and values long and short, crosses every kind of block boundary.
TEST_F(ElementOperationTest, LargeTreesKeepEveryNameAndValueAndCopyWhole) {
  OwnedMessage message(createMessage(element(u"Root")));
  Tree expected = element(u"Root");
  std::vector<CciElement *> made;
  for (int i = 0; i < 1000; ++i) {
    CciElement *child = cniCreateElementAsLastChild(nullptr, rootOf(message.get()));
    // Names repeat after 300 elements, so n0 belongs to elements 0, 300, 600 and 900.
    std::u16string name = u"n" + widen(std::to_string(i % 300));
    // Every seventh value is long and the others stay under 40 units: element 7 gets 607 units,
    // element 8 gets 8, and element 40 gets an empty value.
    std::u16string value(std::size_t(i % 7 == 0 ? 600 + i : i % 40), char16_t(u'a' + i % 26));
    cniSetElementName(nullptr, child, name.c_str());
    cniSetElementType(nullptr, child, ELEMENT_TYPE_NAME_VALUE);
    cniSetElementCharacterValue(nullptr, child, value.data(), int(value.size()));
    expected.children.push_back(valued(name, value));
    made.push_back(child);
  }
  // A value set again: shorter, then longer than the first.
  cniSetElementCharacterValue(nullptr, made[700], u"xy", 2);
  // Element 700 went from 1300 units down to 2 above; element 701 grows from 21 to 900 here.
  cniSetElementCharacterValue(nullptr, made[701], std::u16string(900, u'z').data(), 900);
  expected.children[700].value = u"xy";
  expected.children[701].value = std::u16string(900, u'z');
  ASSERT_EQ(messageTree(message.get()), expected);

  OwnedMessage copy(createMessage(element(u"Root")));
  int rc = -7;
  cniCopyElementTree(&rc, rootOf(message.get()), rootOf(copy.get()));
  EXPECT_EQ(rc, CCI_SUCCESS);
  // The source goes before the comparison, so a copy still pointing into its blocks would not read
  // back correctly.
  message.reset();
  EXPECT_EQ(messageTree(copy.get()), expected);
  // The released message's elements, in its first block and in its last.
  for (CciElement *gone : {made.front(), made.back()}) {
    rc = -7;
    EXPECT_EQ(cniFirstChild(&rc, gone), nullptr);
    EXPECT_EQ(rc, CCI_INV_HANDLE);
  }
}

// Both ways of making a message and both ways of releasing one are mixed, and they must move the
// same counter.
TEST_F(ElementOperationTest, LiveMessageCountFollowsEveryWayOfMakingAndReleasing) {
  std::size_t before = liveMessageCount();
  CciMessage *made = createMessage(sampleTree());
  CciMessage *created = cniCreateMessage(nullptr, cniGetMessageContext(nullptr, made));
  EXPECT_EQ(liveMessageCount(), before + 2);
  int rc = -7;
  cniDeleteMessage(&rc, created);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(liveMessageCount(), before + 1);
  deleteMessage(made);
  EXPECT_EQ(liveMessageCount(), before);
  // A released message is refused with an exception here, unlike the cni calls, which report a
  // code.
  EXPECT_THROW(messageTree(made), std::invalid_argument);
}

TEST_F(ElementOperationTest, DescribeShowsOneElementPerLine) {
  EXPECT_EQ(describe(sampleTree()),
            "\"Root\" NAME\n"
            "  \"Properties\" NAME\n"
            "    \"Base\" NAME_VALUE = \"ou=people\"\n"
            "  \"Body\" NAME\n"
            "    \"Item\" NAME_VALUE = \"one\"\n");
  EXPECT_EQ(describe(Tree{u"\u00e9\"", 7, u"", {}}), "\"\\u00E9\\u0022\" 0x00000007 = \"\"\n");
}

}  // namespace
}  // namespace ostrel::host::testing
