// The options beyond the nine on the road of a message: templates, UTF-8, scope, attributes,
// size limit and the DN, through the loaded module against a real directory server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin/ostrel_node.h"
#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/ldap_search_record.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

// Base of nearly all searches here, and holder of six entries that match `(objectClass=person)`,
// since inetOrgPerson derives from person. The size limit cases depend on that number: 100 lies
// above it, 2 below. An entry added below this base changes what such a search returns.
const std::u16string PEOPLE = u"ou=people,dc=example,dc=com";
// Serves in two directions: as the bind DN that the node must encode, and as the DN it must hand
// back decoded when IncludeDN is set. It has to name the same entry as the LDIF below.
const std::u16string JOSE_DN = u"cn=Jos\u00E9 M\u00FCller,ou=people,dc=example,dc=com";
const std::u16string JOSE_PASSWORD = u"j\u00F6s\u00E9-secret";

// People whose uids are what a hostile flow input would be, José Müller with names beyond
// ASCII and a password beyond ASCII too ("jösé-secret"), and entries below ou=odd whose names need
// escaping in a DN.
support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  testbed::DirectoryOptions options;
  // The suffix entry comes first and each organizational unit before its people, because a
  // directory refuses an entry whose parent is absent. The raw literal keeps the backslashes of
  // the escaped DNs as LDIF needs them; a closing parenthesis directly followed by a double quote
  // would end it early. Values that LDIF cannot carry as plain text, beyond ASCII or starting with
  // a blank, use the `::` base64 form.
  options.ldif = testbed::suffixEntryLdif(options.suffix) + R"(
dn: ou=people,dc=example,dc=com
objectClass: organizationalUnit
ou: people

dn: cn=John Doe,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: John Doe
sn: Doe
uid: jdoe

dn: cn=Ann Smith,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: Ann Smith
sn: Smith
uid: asmith

dn: cn=Star,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: Star
sn: Star
uid: *)(uid=*

dn: cn=Widen,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: Widen
sn: Widen
uid: )(|(objectClass=*)

dn: cn=Slash,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: Slash
sn: Slash
uid: a\b

dn:: Y249Sm9zw6kgTcO8bGxlcixvdT1wZW9wbGUsZGM9ZXhhbXBsZSxkYz1jb20=
objectClass: inetOrgPerson
cn:: Sm9zw6kgTcO8bGxlcg==
sn:: TcO8bGxlcg==
uid: jmuller
displayName:: 5bGx55Sw5aSq6YOO
description:: 8J+YgA==
userPassword:: asO2c8OpLXNlY3JldA==

dn: ou=odd,dc=example,dc=com
objectClass: organizationalUnit
ou: odd

dn: cn=Smith\, Ann,ou=odd,dc=example,dc=com
objectClass: person
cn: Smith, Ann
sn: odd

dn: cn=a\+b,ou=odd,dc=example,dc=com
objectClass: person
cn: a+b
sn: odd

dn: cn=say \"hi\",ou=odd,dc=example,dc=com
objectClass: person
cn: say "hi"
sn: odd

dn: cn=back\\slash,ou=odd,dc=example,dc=com
objectClass: person
cn: back\slash
sn: odd

dn: cn=\<x\>,ou=odd,dc=example,dc=com
objectClass: person
cn: <x>
sn: odd

dn: cn=semi\;colon,ou=odd,dc=example,dc=com
objectClass: person
cn: semi;colon
sn: odd

dn: cn=\#hash,ou=odd,dc=example,dc=com
objectClass: person
cn: #hash
sn: odd

dn:: Y249XCBsZWFkaW5nLG91PW9kZCxkYz1leGFtcGxlLGRjPWNvbQ==
objectClass: person
cn:: IGxlYWRpbmc=
sn: odd
)";
  return options;
}());

// Puts the fields where the templates look for them: a field named User is reached as
// `Root.Request.User`. An empty list still gives a Request element, just without children.
Tree request(std::vector<Tree> fields) {
  return element(u"Root", {element(u"Request", std::move(fields))});
}

// One value of each attribute of an entry, by name.
std::u16string firstValue(const Tree &entry, const std::u16string &name) {
  // Works on a local copy, so the subscript may add an empty list for a name the entry lacks; that
  // case reads as "(none)" and not as an empty value. Further values of the attribute are ignored.
  auto values = entryValues(entry);
  return values[name].empty() ? u"(none)" : values[name][0];
}

class SearchOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::clearLog();
    // Defaults for the tests that use `node`. A later `configure` call in a test adds to them or
    // replaces single settings: a test that sets only FilterTemplate still searches below PEOPLE
    // and still finds its entries under `Root.Results`.
    host::NodeSettings settings = directorySettings(directory->server());
    settings[u"SearchResultsRoot"] = u"Root.Results";
    settings[u"Searchbase"] = PEOPLE;
    settings[u"Filter"] = u"(objectClass=person)";
    node.configure(settings);
  }

  // One evaluation, which must send exactly one message; with `searched` false, it must
  // neither connect nor search.
  struct Outcome {
    std::u16string terminal;
    std::vector<const Tree *> entries;
    Tree message;
    // Stays empty when the run sent no search, so tests assert it before they look inside.
    std::optional<AskedSearch> asked;
  };
  Outcome run(const Tree &input, bool searched = true) {
    // The searches and connections are counted over the whole directory's life, not per test, so
    // only the difference from the counts taken here says what this run caused.
    size_t searchesBefore = askedSearches().size();
    size_t connectionsBefore = ldapConnectionCount().opened;
    std::vector<host::Delivery> deliveries = node.run(input);
    // An EXPECT and an early return, since gtest's ASSERT macros cannot be used in a function that
    // returns a value. The caller then gets an empty outcome, whose blank terminal name fails its
    // own check as well.
    EXPECT_EQ(deliveries.size(), 1u);
    Outcome outcome;
    if (deliveries.size() != 1) return outcome;
    outcome.terminal = deliveries[0].terminalName;
    outcome.message = deliveries[0].message;
    std::vector<AskedSearch> searches = askedSearches();
    EXPECT_EQ(searches.size(), searchesBefore + (searched ? 1 : 0));
    if (!searched) {
      EXPECT_EQ(ldapConnectionCount().opened, connectionsBefore);
    }
    // The record grows at its end, so the last search is this run's, but only if the count has
    // grown; otherwise it would be an earlier run's search.
    if (searches.size() > searchesBefore) outcome.asked = searches.back();
    return outcome;
  }
  // One value per entry, in the order of the results. A message without a Results element gives an
  // empty list, the same as a search that found nothing, so callers check the terminal too.
  std::vector<std::u16string> found(const Outcome &outcome, const std::u16string &attribute) {
    std::vector<std::u16string> values;
    const Tree *results = at(outcome.message, {u"Results"});
    if (results == nullptr) return values;
    for (const Tree *entry : entries(*results)) values.push_back(firstValue(*entry, attribute));
    return values;
  }

  CollectedNode node;
};

TEST_F(SearchOptionsTest, AFilterTemplateFindsOnlyTheEntryWhoseValueTheElementHolds) {
  node.configure({{u"FilterTemplate", u"(&(objectClass=person)(uid={Root.Request.User}))"}});
  struct Case {
    // The value with a NUL is built with its length, 22 units: 4 for jdoe, 1 for the NUL, 17 for
    // the rest. Without the length the constructor would stop at the NUL and the case would
    // quietly test plain jdoe.
    std::u16string user;
    // The filter as the search carries it. In a value, `*`, `(`, `)`, the backslash and NUL become
    // a backslash and two hex digits, while `=` and `|` stay: `*)(uid=*` turns into
    // `\2a\29\28uid=\2a`, one value to compare and no longer filter syntax. The parentheses of the
    // template itself are not escaped.
    std::string filterAsked;
    // A lone `*` finds nobody: escaped, it is a literal star, and no entry has exactly that uid.
    // Were it a wildcard, everyone below PEOPLE would be found.
    std::vector<std::u16string> uids;
  } cases[] = {
      {u"jdoe", "(&(objectClass=person)(uid=jdoe))", {u"jdoe"}},
      {u"*)(uid=*", "(&(objectClass=person)(uid=\\2a\\29\\28uid=\\2a))", {u"*)(uid=*"}},
      {u")(|(objectClass=*)",
       "(&(objectClass=person)(uid=\\29\\28|\\28objectClass=\\2a\\29))",
       {u")(|(objectClass=*)"}},
      {u"a\\b", "(&(objectClass=person)(uid=a\\5cb))", {u"a\\b"}},
      {u"*", "(&(objectClass=person)(uid=\\2a))", {}},
      // Read whole, never cut at the NUL: not jdoe.
      {std::u16string(u"jdoe\0@customer.example", 22),
       "(&(objectClass=person)(uid=jdoe\\00@customer.example))",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.user));
    // The filter element and attribute would find everyone: the template wins over both.
    node.configure({{u"FilterElement", u"Root.Request.Filter"}});
    Outcome outcome = run(request({field(u"User", c.user), field(u"Filter", u"(objectClass=*)")}));
    EXPECT_EQ(outcome.terminal, u"out");
    ASSERT_TRUE(outcome.asked);
    // Both the filter and the entries are compared, because an empty result alone would also come
    // from a value that was cut or escaped wrongly.
    EXPECT_EQ(outcome.asked->filter, c.filterAsked);
    EXPECT_EQ(found(outcome, u"uid"), c.uids);
  }
}

TEST_F(SearchOptionsTest, ASearchbaseTemplateNamesOneEntryWhateverTheValueHolds) {
  // Scope base with a filter that matches any entry returns just the entry the DN names, so the
  // result depends on nothing but how the template was filled in.
  node.configure({{u"SearchbaseTemplate", u"cn={Root.Request.Name},ou=odd,dc=example,dc=com"},
                  {u"Scope", u"base"},
                  {u"Filter", u"(objectClass=*)"}});
  struct Case {
    std::u16string name;
    // DN escaping differs from filter escaping: a backslash goes before the special character, as
    // in `a\+b`. A blank or `#` is escaped here where it starts the value; the blank inside
    // `Smith, Ann` stays as it is.
    std::string baseAsked;
  } cases[] = {
      {u"Smith, Ann", "cn=Smith\\, Ann,ou=odd,dc=example,dc=com"},
      {u"a+b", "cn=a\\+b,ou=odd,dc=example,dc=com"},
      {u"say \"hi\"", "cn=say \\\"hi\\\",ou=odd,dc=example,dc=com"},
      {u"back\\slash", "cn=back\\\\slash,ou=odd,dc=example,dc=com"},
      {u"<x>", "cn=\\<x\\>,ou=odd,dc=example,dc=com"},
      {u"semi;colon", "cn=semi\\;colon,ou=odd,dc=example,dc=com"},
      {u"#hash", "cn=\\#hash,ou=odd,dc=example,dc=com"},
      {u" leading", "cn=\\ leading,ou=odd,dc=example,dc=com"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    Outcome outcome = run(request({field(u"Name", c.name)}));
    EXPECT_EQ(outcome.terminal, u"out");
    ASSERT_TRUE(outcome.asked);
    EXPECT_EQ(outcome.asked->base, c.baseAsked);
    // 0 is LDAP's number for a search of the base entry alone.
    EXPECT_EQ(outcome.asked->scope, 0);
    EXPECT_EQ(found(outcome, u"cn"), std::vector<std::u16string>{c.name});
  }
  // A value that would add a level to the base stays one value: no such entry.
  Outcome outcome = run(request({field(u"Name", u"Smith, Ann,ou=odd")}));
  // A base that does not exist is an error from the directory and ends on "failure", unlike a
  // filter without a match, which ends on "out" with no entries.
  EXPECT_EQ(outcome.terminal, u"failure");
  ASSERT_TRUE(outcome.asked);
  EXPECT_EQ(outcome.asked->base, "cn=Smith\\, Ann\\,ou=odd,ou=odd,dc=example,dc=com");
}

// The most that an element's value gives a placeholder: 255 units, 765 once escaped.
const std::u16string STARS(255, u'*');

// A filter template that five placeholders of STARS fill to `length` units in all.
std::u16string filledToLength(size_t length) {
  // Follows the length of the filled text only; its content is never used. The 765 stars stand for
  // 255 escaped ones, at three units each.
  std::u16string filled = u"(|";
  std::u16string text = u"(|";
  for (int i = 0; i < 5; ++i) {
    text += u"(cn={Root.Request.Stars})";
    filled += u"(cn=" + std::u16string(765, u'*') + u")";
  }
  // Room left for the x's once the closing parenthesis of `(|` (1) and the `(sn=` and `)` around
  // them (5) are taken off. `filled` has 2 + 5 * 770 = 3,852 units, so a length of 4,095 leaves
  // 237. `length` must be at least 3,858, or the unsigned subtraction wraps around.
  const size_t padding = length - filled.size() - 1 - 5;
  return text + u"(sn=" + std::u16string(padding, u'x') + u"))";
}

// A base template's value read whole: at the longest a filled text holds it is searched as it
// stands; one unit more (which the host cuts to fit its buffer) and the message goes to
// "failure" without a search, as when the host cannot read the value at all.
TEST_F(SearchOptionsTest, ATemplateValueIsSearchedWholeOrNotAtAll) {
  struct Case {
    const char *what;
    std::u16string value;
    bool failRead;
    bool searched;
  } cases[] = {
      {"255 units, the limit", std::u16string(255, u'a'), false, true},
      {"256 units", std::u16string(256, u'a'), false, false},
      {"1,000 units", std::u16string(1000, u'a'), false, false},
      {"a read that the host fails", u"jdoe", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new node for each case, so that neither settings nor an open connection carry over from
    // the case before and the connection count starts from a node that has none.
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchbaseTemplate", u"{Root.Request.Base}"}});
    size_t searchesBefore = askedSearches().size();
    size_t connectionsBefore = ldapConnectionCount().opened;
    // Set after `configure` and cleared straight after the run, so that the fault meets the
    // evaluation's first read of an element value and no later case.
    if (c.failRead) host::injectFault(host::Operation::ElementCharacterValue, 1, CCI_FAILURE);
    std::vector<host::Delivery> deliveries = fresh.run(request({field(u"Base", c.value)}));
    host::clearFaults();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, u"failure");  // no such base, or no search
    // A run of a's is no existing base, so even the case that does search ends on "failure". Only
    // the number of searches tells a value sent whole from one that was refused.
    EXPECT_EQ(askedSearches().size(), searchesBefore + (c.searched ? 1 : 0));
    if (c.searched) {
      // Copying unit by unit into bytes is exact here because the value is ASCII.
      EXPECT_EQ(askedSearches().back().base, std::string(c.value.begin(), c.value.end()));
    } else {
      EXPECT_EQ(ldapConnectionCount().opened, connectionsBefore);
    }
  }
}

// A template that cannot be filled in whole, and an option value that the node does not
// know, are the flow's mistakes: the message goes to "failure", without a connection.
TEST_F(SearchOptionsTest, WhatCannotBeSearchedGoesToFailureWithoutASearch) {
  struct Case {
    const char *what;
    host::NodeSettings settings;
  } cases[] = {
      {"an element that the message lacks", {{u"FilterTemplate", u"(uid={Root.Request.Missing})"}}},
      {"a path without a full stop", {{u"FilterTemplate", u"(uid={User})"}}},
      {"a filled filter one unit longer than the node takes",
       {{u"FilterTemplate", filledToLength(FILLED_TEMPLATE_CAPACITY + 1)}}},
      {"a brace that is not closed", {{u"FilterTemplate", u"(uid={Root.Request.User)"}}},
      {"a single closing brace", {{u"FilterTemplate", u"(uid=})"}}},
      {"a value beyond ISO 8859-1 without UTF-8",
       {{u"FilterTemplate", u"(cn={Root.Request.Name})"}}},
      {"a base template's missing element",
       {{u"SearchbaseTemplate", u"cn={Root.Request.Missing},dc=example,dc=com"}}},
      {"an unknown scope", {{u"Scope", u"subtree"}}},
      {"an unknown encoding", {{u"TextEncoding", u"latin1"}}},
      {"an unknown binary form", {{u"BinaryValues", u"hex"}}},
      {"an unknown server order", {{u"ServerOrder", u"round-robin"}}},
  };
  // One message serves all the cases, so each fails for its own reason: User is present, which
  // leaves the open brace as the only mistake in that case, Name holds characters beyond ISO
  // 8859-1, and Missing is absent on purpose.
  const Tree input =
      request({field(u"User", u"jdoe"), field(u"Stars", STARS), field(u"Name", u"\u5C71\u7530")});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchResultsRoot", u"Root.Results"}, {u"Searchbase", PEOPLE}});
    // Applied last, so that a case's setting wins over the common ones.
    fresh.configure(c.settings);
    size_t searchesBefore = askedSearches().size();
    size_t connectionsBefore = ldapConnectionCount().opened;
    std::vector<host::Delivery> deliveries = fresh.run(input);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, u"failure");
    // The message arrives as it was sent, with an empty Results element added at the end: a flow
    // finds its results root even when nothing was searched.
    Tree expected = input;
    expected.children.push_back(element(u"Results"));
    EXPECT_EQ(deliveries[0].message, expected);
    EXPECT_EQ(askedSearches().size(), searchesBefore);
    EXPECT_EQ(ldapConnectionCount().opened, connectionsBefore);
  }
}

TEST_F(SearchOptionsTest, Utf8GoesToTheDirectoryAndComesBack) {
  struct Case {
    const char *what;
    host::NodeSettings settings;
    // A filter that matches nothing still ends on "out", with no entries; a bind that the
    // directory refuses ends on "failure". The two one-byte cases differ in just this.
    std::u16string terminal;
    std::vector<std::u16string> uids;
  } cases[] = {
      // As ever without the option: "é" goes as one byte, which the directory does not match.
      {"one byte per character", {{u"Filter", u"(cn=Jos\u00E9 M\u00FCller)"}}, u"out", {}},
      {"a filter in UTF-8",
       {{u"TextEncoding", u"UTF-8"}, {u"Filter", u"(cn=Jos\u00E9 M\u00FCller)"}},
       u"out",
       {u"jmuller"}},
      {"a CJK filter",
       {{u"TextEncoding", u"UTF-8"}, {u"Filter", u"(displayName=\u5C71\u7530\u592A\u90CE)"}},
       u"out",
       {u"jmuller"}},
      {"a template value",
       {{u"TextEncoding", u"UTF-8"}, {u"FilterTemplate", u"(cn={Root.Request.Name})"}},
       u"out",
       {u"jmuller"}},
      {"a bind DN and password",
       {{u"TextEncoding", u"UTF-8"},
        {u"BindDN", JOSE_DN},
        {u"Password", JOSE_PASSWORD},
        {u"Filter", u"(uid=jdoe)"}},
       u"out",
       {u"jdoe"}},
      {"a bind DN and password as one byte per character",
       {{u"BindDN", JOSE_DN}, {u"Password", JOSE_PASSWORD}, {u"Filter", u"(uid=jdoe)"}},
       u"failure",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchResultsRoot", u"Root.Results"}, {u"Searchbase", PEOPLE}});
    fresh.configure(c.settings);
    std::vector<host::Delivery> deliveries =
        fresh.run(request({field(u"Name", u"Jos\u00E9 M\u00FCller")}));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, c.terminal);
    std::vector<std::u16string> uids;
    std::vector<const Tree *> found;
    if (const Tree *results = at(deliveries[0].message, {u"Results"})) found = entries(*results);
    for (const Tree *entry : found) uids.push_back(firstValue(*entry, u"uid"));
    EXPECT_EQ(uids, c.uids);
    // The cases that find José all use UTF-8, so his values must come back decoded as well:
    // two-byte letters in cn, three-byte characters in displayName, and in description one
    // character of four bytes, which becomes a surrogate pair.
    if (c.uids == std::vector<std::u16string>{u"jmuller"}) {
      EXPECT_EQ(firstValue(*found[0], u"cn"), u"Jos\u00E9 M\u00FCller");
      EXPECT_EQ(firstValue(*found[0], u"displayName"), u"\u5C71\u7530\u592A\u90CE");
      EXPECT_EQ(firstValue(*found[0], u"description"), u"\xD83D\xDE00");
    }
  }
}

// A filter of the most characters an attribute holds, each of them three bytes in UTF-8 (or a
// pair of units four), reaches the search whole: the node's copy has room for the longest.
TEST_F(SearchOptionsTest, AFilterAtFullLengthGoesWholeInUtf8) {
  const std::u16string CJK(122, u'\u5C71');  // with "(cn=" and ")", 127 units
  // The expected bytes are written out by hand and not converted, so the test does not depend on a
  // second encoder. They come to 366, or 371 with the five ASCII characters around them.
  const std::string CJK_UTF8 = [] {
    std::string bytes;
    for (int i = 0; i < 122; ++i) bytes += "\xE5\xB1\xB1";
    return bytes;
  }();
  struct Case {
    const char *what;
    std::u16string filter;
    // In the surrogate case two characters make way for the pair: `substr(2)` drops two units and
    // `substr(6)` the same two characters at three bytes each. The filter keeps its 127 units, and
    // the bytes are 360 + 4 + 5 = 369.
    std::string asked;
  } cases[] = {
      {"three bytes a unit", u"(cn=" + CJK + u")", "(cn=" + CJK_UTF8 + ")"},
      {"a surrogate pair at the end", u"(cn=" + CJK.substr(2) + u"\xD83D\xDE00)",
       "(cn=" + CJK_UTF8.substr(6) + "\xF0\x9F\x98\x80)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the test's own data: a shorter filter would pass without reaching the limit.
    ASSERT_EQ(c.filter.size(), 127u);
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchResultsRoot", u"Root.Results"},
                     {u"Searchbase", PEOPLE},
                     {u"TextEncoding", u"UTF-8"},
                     {u"Filter", c.filter}});
    std::vector<host::Delivery> deliveries = fresh.run(request({}));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, u"out");
    ASSERT_FALSE(askedSearches().empty());
    EXPECT_EQ(askedSearches().back().filter, c.asked);
  }
}

// The texts that flows write long hold 1,023 characters, and a filled template 4,095: each
// reaches the search whole, in UTF-8 too.
TEST_F(SearchOptionsTest, LongTextsAndFilledTemplatesGoWhole) {
  // 1,018 characters and the five of `(cn=` and `)` make 1,023 units, which become 3,059 bytes in
  // UTF-8.
  const std::u16string longestTemplate = u"(cn=" + std::u16string(1018, u'\u5C71') + u")";
  std::string longestAsked = "(cn=";
  for (int i = 0; i < 1018; ++i) longestAsked += "\xE5\xB1\xB1";
  longestAsked += ")";
  std::string filledAsked = "(|";
  for (int i = 0; i < 5; ++i) {
    filledAsked += "(cn=";
    for (int j = 0; j < 255; ++j) filledAsked += "\\2a";
    filledAsked += ")";
  }
  // Must mirror `filledToLength`: 3,853 is its 3,852 units before the padding plus the last
  // parenthesis, and 5 is for `(sn=` and `)`. A change to either function or literal needs the
  // same change in the other.
  filledAsked += "(sn=" + std::string(FILLED_TEMPLATE_CAPACITY - 3853 - 5, 'x') + "))";
  std::u16string names;
  std::vector<std::string> asked;
  // Counting from 1000 keeps each name at eight characters, nine with its comma. The loop stops at
  // 113 names and 1,017 units, since one more would make 1,026. The comma left at the end must not
  // add an empty name to the request.
  for (int i = 0; names.size() + 9 <= 1023; ++i) {
    const std::string name = "attr" + std::to_string(1000 + i);
    names += std::u16string(name.begin(), name.end()) + u",";
    asked.push_back(name);
  }
  struct Case {
    const char *what;
    host::NodeSettings settings;
    std::string filter;
    std::optional<std::vector<std::string>> attributes;
  } cases[] = {
      {"a filter template of 1,023 characters",
       {{u"FilterTemplate", longestTemplate}},
       longestAsked,
       std::nullopt},
      {"a template filled to 4,095 units",
       {{u"FilterTemplate", filledToLength(FILLED_TEMPLATE_CAPACITY)}},
       filledAsked,
       std::nullopt},
      {"Attributes of over a thousand characters",
       {{u"Attributes", names}},
       "(objectClass=person)",
       asked},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchResultsRoot", u"Root.Results"},
                     {u"Searchbase", PEOPLE},
                     {u"Filter", u"(objectClass=person)"},
                     {u"TextEncoding", u"UTF-8"}});
    fresh.configure(c.settings);
    // The host reads each long text back whole, as the flow set it.
    EXPECT_EQ(fresh.node().getAttribute(c.settings.begin()->first), c.settings.begin()->second);
    std::vector<host::Delivery> deliveries = fresh.run(request({field(u"Stars", STARS)}));
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_FALSE(askedSearches().empty());
    EXPECT_EQ(askedSearches().back().filter, c.filter);
    EXPECT_EQ(askedSearches().back().attributes, c.attributes);
  }
}

// Each option reaches the search as the request it makes; unset, the request is the one the
// node always made.
TEST_F(SearchOptionsTest, TheOptionsShapeTheSearchRequest) {
  // Empty means that the request names no attributes, which in LDAP asks for all user attributes.
  const std::optional<std::vector<std::string>> ALL;
  struct Case {
    const char *what;
    host::NodeSettings settings;
    // LDAP's numbers: 0 for the base entry, 1 for one level below it, 2 for the whole subtree,
    // which is also what an unset Scope asks for.
    int scope;
    // Blanks, tabs and commas all separate, and empty pieces are dropped: ` cn, uid<tab>mail ,`
    // gives three names. If nothing is left, no list is sent, as when the option is unset. `1.1`
    // is LDAP's own way to ask for no attributes and goes through unchanged.
    std::optional<std::vector<std::string>> attributes;
    int sizeLimit;  // as asked: -1 leaves libldap's own
    // A limit of 2 against six matching people makes the directory report that the limit was
    // exceeded, and the message goes to "failure". A limit of -5 is asked as -1, just like an
    // unset one.
    std::u16string terminal;
  } cases[] = {
      {"the defaults", {}, 2, ALL, -1, u"out"},
      {"sub", {{u"Scope", u"sub"}}, 2, ALL, -1, u"out"},
      {"one", {{u"Scope", u"one"}}, 1, ALL, -1, u"out"},
      {"base", {{u"Scope", u"base"}}, 0, ALL, -1, u"out"},
      {"attributes by blanks and commas",
       {{u"Attributes", u" cn, uid\tmail ,"}},
       2,
       std::vector<std::string>{"cn", "uid", "mail"},
       -1,
       u"out"},
      {"no attribute", {{u"Attributes", u"1.1"}}, 2, std::vector<std::string>{"1.1"}, -1, u"out"},
      {"separators only", {{u"Attributes", u" , "}}, 2, ALL, -1, u"out"},
      {"a size limit above the result", {{u"SizeLimit", u"100"}}, 2, ALL, 100, u"out"},
      {"a size limit below the result", {{u"SizeLimit", u"2"}}, 2, ALL, 2, u"failure"},
      {"a negative size limit", {{u"SizeLimit", u"-5"}}, 2, ALL, -1, u"out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CollectedNode fresh(directorySettings(directory->server()));
    fresh.configure({{u"SearchResultsRoot", u"Root.Results"},
                     {u"Searchbase", PEOPLE},
                     {u"Filter", u"(objectClass=person)"}});
    fresh.configure(c.settings);
    std::vector<host::Delivery> deliveries = fresh.run(request({}));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, c.terminal);
    ASSERT_FALSE(askedSearches().empty());
    const AskedSearch asked = askedSearches().back();
    // Base and filter are the same for every case: an option must change its own part of the
    // request and leave the rest alone.
    EXPECT_EQ(asked.base, "ou=people,dc=example,dc=com");
    EXPECT_EQ(asked.filter, "(objectClass=person)");
    EXPECT_EQ(asked.scope, c.scope);
    EXPECT_EQ(asked.attributes, c.attributes);
    EXPECT_EQ(asked.sizeLimit, c.sizeLimit);
  }
}

TEST_F(SearchOptionsTest, EachEntryCanStartWithItsDn) {
  // UTF-8 is needed for the DN as well as the filter's result: José's DN has letters beyond ASCII,
  // and the comparison below expects each as one character.
  node.configure(
      {{u"IncludeDN", u"1"}, {u"TextEncoding", u"UTF-8"}, {u"Filter", u"(uid=jmuller)"}});
  Outcome outcome = run(request({}));
  EXPECT_EQ(outcome.terminal, u"out");
  const Tree *results = at(outcome.message, {u"Results"});
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(entries(*results).size(), 1u);
  const Tree &entry = *entries(*results)[0];
  ASSERT_FALSE(entry.children.empty());
  // Compares the whole element, not just its text: a name node without a value of its own, and a
  // single value child that holds the DN. It must be the first child, ahead of the attributes.
  EXPECT_EQ(
      entry.children[0],
      (Tree{u"DN", ELEMENT_TYPE_NAME, std::nullopt, {Tree{u"", ELEMENT_TYPE_VALUE, JOSE_DN, {}}}}));
}

}  // namespace
}  // namespace ostrel::testing
