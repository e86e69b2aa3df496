// Hostile attribute values and message contents against a real slapd: filters and bases the
// client or the directory rejects, code units above 0x00FF, overlong texts, paths made of
// full stops. Each goes where the node's rules send it.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "tests/reliability/example_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

const std::u16string FULL_STOPS(127, u'.');

// The test sets the node's paths to Root.Query.Base and Root.Query.Filter, so the names and
// nesting here have to agree with those settings.
host::Tree messageWith(std::u16string base, std::u16string filter) {
  return {u"Root",
          ELEMENT_TYPE_NAME,
          std::nullopt,
          {{u"Query",
            ELEMENT_TYPE_NAME,
            std::nullopt,
            {{u"Base", host::ELEMENT_TYPE_NAME_VALUE, std::move(base), {}},
             {u"Filter", host::ELEMENT_TYPE_NAME_VALUE, std::move(filter), {}}}}}};
}

// The harmless message, for rows whose hostile part is a setting. It has to be defined above
// CASES, which copies it during initialisation, in order of definition.
const host::Tree PLAIN = messageWith(u"ou=people,dc=example,dc=com", u"(uid=jdoe)");

// The element `levels` below the root along the last children: where the results went.
const host::Tree &deepest(const host::Tree &tree, std::size_t levels) {
  const host::Tree *at = &tree;
  // The walk ends early at an element without children, so a missing level gives a shallower
  // element, not a bad access. With 127 full stops as the path, 128 names are parted, and the
  // results lie 127 levels below the root.
  for (std::size_t i = 0; i < levels && !at->children.empty(); ++i) at = &at->children.back();
  return *at;
}

// One row of the table: `configure` alters settings that are already valid, `input` is the message
// evaluated, and `terminal` is where the single delivery has to arrive.
struct Hostile {
  const char *name;
  std::function<void(host::NodeSettings &)> configure;
  host::Tree input;
  std::u16string_view terminal;
  // For "out": how far below the root the results go, and how many "Entry" elements.
  std::size_t resultsDepth = 1;
  // Read only when the terminal is "out"; a failure has to show no children there whatever this
  // says. With 1, the entry is also compared with jdoeEntry().
  std::size_t entries = 1;
  // slapd answers with a notice of disconnection, whose 158 bytes libldap 2.5 loses in
  // ldap_result itself (a program of a dozen lines of plain libldap loses them too).
  bool libldapLeaks = false;
};

// GoogleTest finds this by argument lookup and shows the row's name in its messages instead of a
// dump of the object.
void PrintTo(const Hostile &hostile, std::ostream *out) { *out << hostile.name; }

// For rows that change no setting. An empty std::function would throw when the test calls it.
void none(host::NodeSettings &) {}

const Hostile CASES[] = {
    {"a filter the client cannot parse", none, messageWith(u"ou=people,dc=example,dc=com", u"(cn="),
     u"failure"},
    {"a base that is no DN", none, messageWith(u"not a dn", u"(uid=jdoe)"), u"failure"},
    {"a base the directory does not hold", none,
     messageWith(u"ou=missing,dc=example,dc=com", u"(uid=jdoe)"), u"failure"},
    {"a filter cut into nonsense at a unit above 0x00FF", none,
     messageWith(u"ou=people,dc=example,dc=com", u"(uid=jd\u4e2doe)"), u"failure"},
    {"a filter whole before a unit above 0x00FF", none,
     messageWith(u"ou=people,dc=example,dc=com", u"(uid=jdoe)\u0100(uid=*)"), u"out"},
    {"a base whole before a unit above 0x00FF", none,
     messageWith(u"ou=people,dc=example,dc=com\u0101,dc=elsewhere", u"(uid=jdoe)"), u"out"},
    {"a password whole before a unit above 0x00FF",
     [](host::NodeSettings &s) { s[u"Password"] += u"\u0100tail"; }, PLAIN, u"out"},
    {"a bind DN cut at a unit above 0x00FF",
     [](host::NodeSettings &s) { s[u"BindDN"] = u"uid=rea\u0100der"; }, PLAIN, u"failure"},
    {"a filter element value past the host's 255 units", [](host::NodeSettings &) {},
     messageWith(u"ou=people,dc=example,dc=com",
                 u"(|(uid=jdoe)" + std::u16string(300, u'x') + u")"),
     u"failure"},
    {"a filter attribute past its 127 characters",
     [](host::NodeSettings &s) {
       // With the path emptied, the filter comes from the attribute below and not from the
       // message, whose own filter is valid.
       s[u"FilterElement"] = u"";
       // This is 218 characters long; the first 127 end among the y's, so both closing parentheses
       // are lost and the filter no longer parses.
       s[u"Filter"] = u"(|(uid=jdoe)(cn=" + std::u16string(200, u'y') + u"))";
     },
     PLAIN, u"failure"},
    {"127 full stops as the results path",
     [](host::NodeSettings &s) { s[u"SearchResultsRoot"] = FULL_STOPS; }, PLAIN, u"out", 127},
    {"127 full stops as the base and filter paths",
     [](host::NodeSettings &s) {
       // The Searchbase and Filter settings ask for the same entry as PLAIN does, so jdoe is the
       // expected result whichever source the node reads.
       s[u"SearchbaseElement"] = FULL_STOPS;
       s[u"FilterElement"] = FULL_STOPS;
     },
     PLAIN, u"out"},
    {"an empty filter, which the client refuses", none,
     messageWith(u"ou=people,dc=example,dc=com", u""), u"failure", 1, 1, true},
};

// One directory serves every row. Its password has to equal the one the test gives
// readerSettings(), or each bind would fail.
support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(exampleDirectory("reader-secret"));

class HostileInput : public ::testing::TestWithParam<Hostile> {
 protected:
};

TEST_P(HostileInput, GoesWhereTheNodesRulesSendIt) {
  const Hostile &hostile = GetParam();
  host::NodeSettings settings = readerSettings("reader-secret");
  settings[u"Port"] = host::widen(std::to_string(directory->server().port()));
  settings[u"SearchbaseElement"] = u"Root.Query.Base";
  settings[u"FilterElement"] = u"Root.Query.Filter";
  settings[u"Filter"] = u"(uid=jdoe)";
  // The row's change comes last, over a complete valid configuration, so that its hostile value is
  // the only thing wrong. The password row relies on this, as it appends to the value already set.
  hostile.configure(settings);
  testing::CollectedNode rig(settings, u"reliability");

  {
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is suspended only for the row that asks for it, and only until this block
    // ends; the optional lets other rows go through the same call with checking on.
    std::optional<__lsan::ScopedDisabler> libldapOwn;
    if (hostile.libldapLeaks) libldapOwn.emplace();
#endif
    rig.node().evaluate(hostile.input);
  }

  std::vector<host::Delivery> deliveries = rig.takeDeliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  const host::Tree &message = deliveries[0].message;
  EXPECT_EQ(deliveries[0].terminalName, hostile.terminal) << host::describe(message);
  // The first child is "Query", which has to come through untouched on success and failure alike;
  // what the node adds stands behind it.
  ASSERT_EQ(message.children.front(), hostile.input.children.front()) << "the copy of the input";
  const host::Tree &results = deepest(message, hostile.resultsDepth);
  EXPECT_EQ(results.children.size(), hostile.terminal == u"out" ? hostile.entries : 0u)
      << host::describe(message);
  if (hostile.terminal == u"out" && hostile.entries == 1) {
    // The count above is only an EXPECT and lets the test go on, so this has to stop it before an
    // empty list is indexed.
    ASSERT_FALSE(results.children.empty());
    EXPECT_EQ(results.children[0], jdoeEntry());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Hostile> &hostile) {
                           // GoogleTest accepts no spaces or punctuation in these names, so only
                           // letters and digits are kept: "a base that is no DN" becomes
                           // "abasethatisnoDN". Row names have to stay distinct after that, since
                           // duplicates are rejected.
                           std::string id;
                           for (const char *c = hostile.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) id += *c;
                           return id;
                         });

}  // namespace
}  // namespace ostrel::reliability
