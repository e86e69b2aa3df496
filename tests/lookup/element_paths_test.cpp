// Dotted paths over a small message tree: what each walk finds, reuses and creates.
#include "lookup/element_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace ostrel {
namespace {

// Cases are named by their label in the test listing.
template <typename Case>
std::string caseLabel(const testing::TestParamInfo<Case> &param) {
  // The outer param is gtest's wrapper, the inner one the case itself. gtest requires names that
  // are unique within the suite and made of letters, digits and underscores, so new labels must
  // keep to that.
  return param.param.label;
}

using host::Tree;

// The form in which createElementPath makes its elements: a name, no value. Expected trees are
// built with it, so a created element of another type would fail the comparison.
Tree named(std::u16string name, std::vector<Tree> children = {}) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
Tree valued(std::u16string name, std::u16string value) {
  return Tree{std::move(name), host::ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}

// Root
//   Properties: Base "first", Base "second"
//   Other:      an unnamed value element "text", an unnamed element holding Base "deep"
Tree sample() {
  return named(u"Root",
               {named(u"Properties", {valued(u"Base", u"first"), valued(u"Base", u"second")}),
                named(u"Other", {Tree{u"", ELEMENT_TYPE_VALUE, u"text", {}},
                                 named(u"", {valued(u"Base", u"deep")})})});
}

// Children by position, from the root: {} is the root itself.
using Position = std::vector<int>;

// Walks by position with the host's own calls, not with the functions under test, so that a
// mistake in those cannot also shape the expected pointer. For {1, 0} it takes the root's first
// child, moves one sibling on to Other, then takes Other's first child.
CciElement *elementAt(CciMessage *message, const Position &position) {
  int rc = 0;
  CciElement *element = cniRootElement(&rc, message);
  for (int index : position) {
    element = cniFirstChild(&rc, element);
    // A position past the last sibling ends the loop with null.
    for (int i = 0; i < index && element != nullptr; ++i) element = cniNextSibling(&rc, element);
  }
  return element;
}

// Reads such as FirstChild do not count, so a test can demand that a walk changed nothing although
// it had to read the tree.
bool changesTree(host::Operation operation) {
  return operation == host::Operation::CreateElementAsLastChild ||
         operation == host::Operation::SetElementName ||
         operation == host::Operation::SetElementType ||
         operation == host::Operation::SetElementCharacterValue;
}

// Keeps the order of the journal, which the test of the creation order compares entry by entry.
std::vector<host::JournalEntry> treeChanges() {
  std::vector<host::JournalEntry> changes;
  for (const host::JournalEntry &entry : host::journal()) {
    if (changesTree(entry.operation)) changes.push_back(entry);
  }
  return changes;
}

class ElementPathTest : public testing::Test {
 protected:
  void SetUp() override {
    host::reset();
    message.reset(host::createMessage(sample()));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use message and root
    // without checking them again.
    ASSERT_NE(message, nullptr);
    root = elementAt(message.get(), {});
    ASSERT_NE(root, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the message is still owned during this
  // reset and is released after it.
  void TearDown() override { host::reset(); }

  host::OwnedMessage message;
  CciElement *root = nullptr;
  int rc = 0;
};

struct FindCase {
  const char *label;
  const char *path;
  // Without a value the search must give null. That differs from an empty Position, which stands
  // for the root.
  std::optional<Position> found;
};

class FindElementByPathTest : public ElementPathTest,
                              public testing::WithParamInterface<FindCase> {};

// The result is compared as a pointer, not by name: sample() holds three elements called Base, and
// only the one at the expected position passes.
TEST_P(FindElementByPathTest, GivesTheNamedElementAndChangesNothing) {
  const FindCase &c = GetParam();
  // Journaling is on for the walk alone, so the calls that check the result afterwards stay out of
  // the journal.
  host::setJournaling(true);
  bool copyFailed = false;
  CciElement *found = findElementByPath(&rc, root, c.path, &copyFailed);
  host::setJournaling(false);

  EXPECT_EQ(found, c.found ? elementAt(message.get(), *c.found) : nullptr);
  EXPECT_FALSE(copyFailed);
  EXPECT_EQ(host::messageTree(message.get()), sample());
  // Catches what the comparison of trees cannot, such as setting a name to the value it already
  // has.
  EXPECT_TRUE(treeChanges().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FindElementByPathTest,
    testing::Values(
        FindCase{"full_path", "Root.Properties.Base", Position{0, 0}},
        FindCase{"first_component_never_compared", "Anything.Properties.Base", Position{0, 0}},
        FindCase{"leading_full_stop", ".Properties.Base", Position{0, 0}},
        FindCase{"one_component", "Root.Other", Position{1}},
        FindCase{"no_full_stop", "Base", std::nullopt},
        FindCase{"root_name_alone", "Root", std::nullopt}, FindCase{"empty_path", "", std::nullopt},
        FindCase{"lower_case_component", "Root.properties.Base", std::nullopt},
        FindCase{"upper_case_component", "Root.Properties.BASE", std::nullopt},
        FindCase{"trailing_blank", "Root.Properties.Base ", std::nullopt},
        FindCase{"leading_blank", "Root. Properties.Base", std::nullopt},
        FindCase{"past_a_leaf", "Root.Properties.Base.Extra", std::nullopt},
        FindCase{"missing_in_the_middle", "Root.Missing.Base", std::nullopt},
        FindCase{"grandchild_is_no_child", "Root.Base", std::nullopt},
        FindCase{"empty_last_without_such_child", "Root.Properties.", std::nullopt},
        FindCase{"empty_middle_without_such_child", "Root..Base", std::nullopt},
        FindCase{"single_full_stop", ".", std::nullopt},
        // Type and value play no part: the unnamed value element has the empty name.
        FindCase{"empty_last_names_unnamed_child", "Root.Other.", Position{1, 0}},
        // The first unnamed child wins, though only the second one leads on to Base.
        FindCase{"first_sibling_wins_even_when_later_leads_on", "Root.Other..Base", std::nullopt}),
    caseLabel<FindCase>);

struct CreateCase {
  const char *label;
  const char *path;
  // New elements are added as last children, so {0, 2} is the third child of Properties, behind
  // its two Base elements. An empty Position is the root, the result of a path without a full
  // stop.
  Position result;
  std::function<void(Tree &)> expectedChange;  // from sample(); none: nothing is created
};

class CreateElementPathTest : public ElementPathTest,
                              public testing::WithParamInterface<CreateCase> {};

TEST_P(CreateElementPathTest, ReusesWhatExistsAndCreatesTheRest) {
  const CreateCase &c = GetParam();
  bool copyFailed = false;
  CciElement *result = createElementPath(&rc, root, c.path, &copyFailed);

  Tree expected = sample();
  // Calling an empty std::function throws, so rows that give {} skip the call and expect the
  // unchanged sample().
  if (c.expectedChange) c.expectedChange(expected);
  EXPECT_EQ(host::messageTree(message.get()), expected)
      << host::describe(host::messageTree(message.get()));
  EXPECT_EQ(result, elementAt(message.get(), c.result));
  // The comparison above would also hold for two nulls, if nothing was created and the position
  // led nowhere; this rules that out.
  EXPECT_NE(result, nullptr);
  EXPECT_FALSE(copyFailed);

  // Walked again, the same path finds what the first walk made and creates nothing more.
  host::setJournaling(true);
  // For "Root.Properties." the first walk adds a child with an empty name, and this one must match
  // it by that empty name instead of adding a second.
  EXPECT_EQ(createElementPath(&rc, root, c.path), result);
  host::setJournaling(false);
  EXPECT_TRUE(treeChanges().empty());
  EXPECT_EQ(host::messageTree(message.get()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CreateElementPathTest,
    testing::Values(
        CreateCase{"creates_last_child", "Root.Properties.Results", Position{0, 2},
                   [](Tree &tree) { tree.children[0].children.push_back(named(u"Results")); }},
        CreateCase{
            "creates_every_missing_component", "Root.Body.Results", Position{2, 0},
            [](Tree &tree) { tree.children.push_back(named(u"Body", {named(u"Results")})); }},
        CreateCase{"existing_path_creates_nothing", "Root.Properties.Base", Position{0, 0}, {}},
        CreateCase{
            "first_component_never_compared", "Anything.Properties.Base", Position{0, 0}, {}},
        CreateCase{"no_full_stop_gives_the_start", "Results", Position{}, {}},
        CreateCase{"empty_path_gives_the_start", "", Position{}, {}},
        CreateCase{
            "case_differs_so_creates", "Root.properties.Results", Position{2, 0},
            [](Tree &tree) { tree.children.push_back(named(u"properties", {named(u"Results")})); }},
        CreateCase{"empty_last_component", "Root.Properties.", Position{0, 2},
                   [](Tree &tree) { tree.children[0].children.push_back(named(u"")); }},
        CreateCase{"empty_middle_component", "Root..Results", Position{2, 0},
                   [](Tree &tree) { tree.children.push_back(named(u"", {named(u"Results")})); }},
        // An existing element is reused as it is, a value element too.
        CreateCase{"reuses_unnamed_value_element", "Root.Other..Results", Position{1, 0, 0},
                   [](Tree &tree) {
                     // children[1] is Other and its children[0] the value element "text". It is
                     // the first match for the empty component, so Results goes below it and the
                     // second unnamed element stays as it was.
                     tree.children[1].children[0].children.push_back(named(u"Results"));
                   }}),
    caseLabel<CreateCase>);

TEST_F(ElementPathTest, CreationAsksTheHostInOrderForEachNewElement) {
  host::setJournaling(true);
  CciElement *results = createElementPath(&rc, root, "Root.Body.Results");
  host::setJournaling(false);
  // Properties and Other are children 0 and 1, so the new Body is child 2 and Results its first
  // child.
  CciElement *body = elementAt(message.get(), {2});
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(results, elementAt(message.get(), {2, 0}));

  // Each new component takes three steps: create, name, type. The creation is recorded with the
  // parent, the other two with the new element. Body is complete before Results is created below
  // it.
  std::vector<host::JournalEntry> expected = {
      {host::Operation::CreateElementAsLastChild, root, u"", 0},
      {host::Operation::SetElementName, body, u"Body", 0},
      {host::Operation::SetElementType, body, u"", 0},
      {host::Operation::CreateElementAsLastChild, body, u"", 0},
      {host::Operation::SetElementName, results, u"Results", 0},
      {host::Operation::SetElementType, results, u"", 0},
  };
  EXPECT_EQ(treeChanges(), expected);
}

TEST_F(ElementPathTest, A127FullStopPathIsACreatedChainOfUnnamedElements) {
  // The 127 full stops separate 128 empty components. The first is never compared, which leaves
  // 127 elements to create. No child of the root in sample() has an empty name, so none is reused.
  std::string path(127, '.');
  CciElement *deepest = createElementPath(&rc, root, path.c_str());
  ASSERT_NE(deepest, nullptr);

  Tree chain = named(u"");
  // Built from the innermost element outwards: the one above and 126 wrappings make 127.
  for (int depth = 1; depth < 127; ++depth) chain = named(u"", {chain});
  Tree expected = sample();
  expected.children.push_back(chain);
  EXPECT_EQ(host::messageTree(message.get()), expected);
  // Child 2 of the root, then 126 times the first child, which is the last of the 127 elements.
  Position position{2};
  position.insert(position.end(), 126, 0);
  EXPECT_EQ(deepest, elementAt(message.get(), position));
  EXPECT_EQ(findElementByPath(&rc, root, path.c_str()), deepest);
}

// A component longer than the 255 bytes its buffer holds is cut to them, in both walks.
TEST_F(ElementPathTest, AnOverlongComponentIsCutTo255Bytes) {
  std::string path = "Root." + std::string(300, 'a');
  CciElement *created = createElementPath(&rc, root, path.c_str());
  ASSERT_NE(created, nullptr);
  Tree expected = sample();
  expected.children.push_back(named(std::u16string(255, u'a')));
  EXPECT_EQ(host::messageTree(message.get()), expected);
  // The search cuts the 300 bytes to the same 255, so it finds the element under its shortened
  // name. If only one walk did so, a path could not find what it had created.
  EXPECT_EQ(findElementByPath(&rc, root, path.c_str()), created);
  EXPECT_EQ(findElementByPath(&rc, root, ("Root." + std::string(255, 'a')).c_str()), created);
  // One byte fewer finds nothing: names must match as a whole, not as a beginning.
  EXPECT_EQ(findElementByPath(&rc, root, ("Root." + std::string(254, 'a')).c_str()), nullptr);
}

// Covers two children of the same name, a difference in case, a name that is only the beginning of
// another, and a parent without children, where even the empty name finds nothing.
TEST_F(ElementPathTest, FindChildByNameTakesTheFirstExactMatch) {
  CciElement *properties = elementAt(message.get(), {0});
  EXPECT_EQ(findChildByName(&rc, properties, u"Base"), elementAt(message.get(), {0, 0}));
  EXPECT_EQ(findChildByName(&rc, properties, u"base"), nullptr);
  EXPECT_EQ(findChildByName(&rc, properties, u"Bas"), nullptr);
  EXPECT_EQ(findChildByName(&rc, elementAt(message.get(), {0, 0}), u""), nullptr);
  EXPECT_EQ(findChildByName(&rc, root, u"Other"), elementAt(message.get(), {1}));
}

TEST_F(ElementPathTest, AnElementTheHostCannotCreateEndsTheWalkWithNull) {
  // The creation of Body fails, the first one this path needs.
  host::injectFault(host::Operation::CreateElementAsLastChild, 1, CCI_FAILURE);
  host::setJournaling(true);
  bool copyFailed = false;
  EXPECT_EQ(createElementPath(&rc, root, "Root.Body.Results", &copyFailed), nullptr);
  host::setJournaling(false);
  EXPECT_FALSE(copyFailed);
  EXPECT_EQ(host::messageTree(message.get()), sample());
  std::vector<host::JournalEntry> changes = treeChanges();
  // The refused request is itself in the journal. Nothing follows it: no name or type is set, and
  // Results is not attempted. The size is asserted first because changes[0] is read next.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].operation, host::Operation::CreateElementAsLastChild);
}

TEST_F(ElementPathTest, AChildListTheHostCannotGiveEndsTheSearch) {
  host::injectFault(host::Operation::FirstChild, 1, CCI_FAILURE);
  EXPECT_EQ(findElementByPath(&rc, root, "Root.Properties.Base"), nullptr);
  // The same search succeeds once the fault is used up, so the null above came from the fault and
  // not from the path.
  EXPECT_EQ(findElementByPath(&rc, root, "Root.Properties.Base"), elementAt(message.get(), {0, 0}));
}

}  // namespace
}  // namespace ostrel
