// What Active Directory sends that slapd does not: attributes in ranges, and binary
// identifiers; the fake directory answers as Active Directory does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/fake_directory.hpp"
#include "testbed/process_resources.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

using testbed::Behaviour;
using testbed::FakeDirectory;
using testbed::FakeEntry;
using testbed::FakeScript;

const Tree INPUT = element(u"Root");

// The length is given because the first byte is zero: without it the string would be empty. The
// text form expected below turns round the first three groups, 00 11 22 33 becoming 33221100, and
// keeps the last eight bytes in order.
const std::string GUID_BYTES("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                             16);
const std::string SID_BYTES(
    "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\xc7\xf7\xfe\xd7\x7c\x77\x55\xc8\x94\x5a"
    "\xce\x01\xf5\x03\x00\x00",
    28);

host::NodeSettings fakeSettings(const FakeDirectory &server) {
  return {{u"Server", u"127.0.0.1"},
          {u"Port", widen(std::to_string(server.port()))},
          {u"Searchbase", u"dc=example,dc=com"},
          {u"Filter", u"(objectClass=*)"},
          {u"SearchResultsRoot", u"Root.Results"},
          {u"Timeout", u"10"}};
}

SentMessage send(CollectedNode &node) { return sendOne(node, INPUT); }

class ActiveDirectory : public ::testing::Test {
 protected:
  void SetUp() override { descriptors_ = testbed::openDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(testbed::openDescriptorCount(), descriptors_) << "a descriptor was left open";
  }
  std::size_t descriptors_ = 0;
};

TEST_F(ActiveDirectory, IdentifiersGoOnInTheirTextForms) {
  FakeScript script;
  // The third attribute differs from objectSid in case alone; its five bytes, with a zero in the
  // middle, lack the shape of an identifier and come out as "ab" with the setting on or off.
  script.entries = {FakeEntry{"cn=Ann,dc=example,dc=com",
                              {{"objectGUID", {GUID_BYTES}},
                               {"objectSid", {SID_BYTES}},
                               {"ObjectSID", {std::string("ab\0cd", 5)}},
                               {"cn", {"Ann"}}}}};
  FakeDirectory server(script);
  struct Case {
    const char *identifierText;
    std::vector<std::u16string> guid, sid;
  } cases[] = {
      {"1",
       {u"33221100-5544-7766-8899-aabbccddeeff"},
       {u"S-1-5-21-3623811015-3361044348-30300820-1013"}},
      // Unset, the bytes are cut at the first zero, as any value's.
      {"", {u""}, {u"\u0001\u0005"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("IdentifierText=") + c.identifierText);
    host::NodeSettings settings = fakeSettings(server);
    settings[u"IdentifierText"] = widen(c.identifierText);
    CollectedNode node(settings);
    SentMessage outcome = send(node);
    EXPECT_EQ(outcome.terminal, u"out");
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0][u"objectGUID"], c.guid);
    EXPECT_EQ(outcome.entries[0][u"objectSid"], c.sid);
    // A value of the wrong shape is any other binary value.
    EXPECT_EQ(outcome.entries[0][u"ObjectSID"], std::vector<std::u16string>{u"ab"});
    EXPECT_EQ(outcome.entries[0][u"cn"], std::vector<std::u16string>{u"Ann"});
  }
}

constexpr int MEMBER_COUNT = 3500;
// 3500 values in steps of 1500 make the ranges 0-1499, 1500-2999 and 3000-3499: one search and two
// follow-ups.
constexpr int RANGE_STEP = 1500;

// Gives the same names on every call, so a test can build its expected values apart from the
// script.
std::vector<std::string> memberNames() {
  std::vector<std::string> names;
  for (int i = 0; i < MEMBER_COUNT; ++i) {
    std::string name = "cn=member";
    name += std::to_string(i);
    name += ",ou=people,dc=example,dc=com";
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::u16string> widened(const std::vector<std::string> &texts, std::size_t count) {
  std::vector<std::u16string> wide;
  for (std::size_t i = 0; i < count && i < texts.size(); ++i) wide.push_back(widen(texts[i]));
  return wide;
}

FakeScript groupScript() {
  FakeScript script;
  // The one member of the small group fits in a single step, so its attribute keeps its plain name
  // beside the ranged one of staff.
  script.rangeStep = RANGE_STEP;
  script.entries = {
      FakeEntry{"cn=staff,dc=example,dc=com", {{"cn", {"staff"}}, {"member", memberNames()}}},
      FakeEntry{"cn=small,dc=example,dc=com", {{"cn", {"small"}}, {"member", {"cn=one"}}}}};
  return script;
}

TEST_F(ActiveDirectory, RangesOfAGroupGoOnAsOneAttribute) {
  const std::vector<std::string> members = memberNames();
  struct Case {
    const char *what, *rangeRetrieval, *attributes, *maxResultBytes;
    std::u16string terminal, name;
    std::size_t values;
    // The limit of 100000 falls in the second range. The names take 38 to 41 bytes, so the first
    // 1500 come to 60390 and the next 1500 bring them to 121890: the first search passes and the
    // follow-up fails, two searches in all. The 3500 names together come to 142390, well within
    // 1000000.
    unsigned searches;
  } cases[] = {
      {"followed", "1", "", "", u"out", u"member", MEMBER_COUNT, 3},
      {"not asked for", "", "", "", u"out", u"member;range=0-1499", RANGE_STEP, 1},
      {"a range the flow asked for", "1", "cn member;range=0-1499", "", u"out",
       u"member;range=0-1499", RANGE_STEP, 1},
      {"the follow-ups count against MaxResultBytes", "1", "", "100000", u"failure", u"", 0, 2},
      {"MaxResultBytes above the whole", "1", "", "1000000", u"out", u"member", MEMBER_COUNT, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so that the searches counted below are those of this case alone.
    FakeDirectory server(groupScript());
    host::NodeSettings settings = fakeSettings(server);
    settings[u"RangeRetrieval"] = widen(c.rangeRetrieval);
    settings[u"Attributes"] = widen(c.attributes);
    settings[u"MaxResultBytes"] = widen(c.maxResultBytes);
    CollectedNode node(settings);
    SentMessage outcome = send(node);
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(server.searchesReceived(), c.searches);
    if (c.terminal != u"out") continue;
    ASSERT_EQ(outcome.entries.size(), 2u);
    EXPECT_EQ(outcome.entries[0][c.name], widened(members, c.values));
    EXPECT_EQ(outcome.entries[0].size(), 2u) << "one attribute for all the ranges";
    EXPECT_EQ(outcome.entries[1][u"member"], std::vector<std::u16string>{u"cn=one"});
  }
}

// A range that does not start where it was asked to fails the search: a follow-up answered
// with the first range again (it does not move on, and the node does not ask for ever), and
// a first range that does not start at 0 (the values before it would go missing).
TEST_F(ActiveDirectory, ARangeThatDoesNotStartWhereAskedFailsTheSearch) {
  struct Case {
    const char *what;
    bool repeatFirstRange;
    std::size_t firstRangeLow;
    // The repeated range shows only on the follow-up, which asked from 1500 and got 0, hence two
    // searches; a first range from 5 is refused at once, after one.
    unsigned searches;
  } cases[] = {
      {"a follow-up that gets the first range again", true, 0, 2},
      {"a first range from the sixth value", false, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script = groupScript();
    script.repeatFirstRange = c.repeatFirstRange;
    script.firstRangeLow = c.firstRangeLow;
    FakeDirectory server(std::move(script));
    host::NodeSettings settings = fakeSettings(server);
    settings[u"RangeRetrieval"] = widen("1");
    CollectedNode node(settings);
    EXPECT_EQ(send(node).terminal, u"failure");
    EXPECT_EQ(server.searchesReceived(), c.searches);
  }
}

}  // namespace
}  // namespace ostrel::testing
