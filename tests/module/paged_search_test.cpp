// Paged results against a slapd that answers an ordinary user at most 1,000 entries unless
// asked in pages, as Active Directory and many large directories do.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "rules/result_bounds.h"
#include "testbed/fake_directory.hpp"
#include "testbed/process_resources.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/ldap_search_record.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

constexpr int PEOPLE_COUNT = 2500;
const char READER_DN[] = "uid=reader,dc=example,dc=com";
const char READER_PASSWORD[] = "reader-secret";
const char PAGED_RESULTS_OID[] = "1.2.840.113556.1.4.319";

std::string peopleLdif() {
  std::string ldif = testbed::suffixEntryLdif("dc=example,dc=com") +
                     "\ndn: uid=reader,dc=example,dc=com\nobjectClass: account\n"
                     "objectClass: simpleSecurityObject\nuid: reader\nuserPassword: " +
                     READER_PASSWORD +
                     "\n\ndn: ou=people,dc=example,dc=com\n"
                     "objectClass: organizationalUnit\nou: people\n";
  for (int i = 0; i < PEOPLE_COUNT; ++i) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "user%04d", i);
    ldif += std::string("\ndn: uid=") + uid + ",ou=people,dc=example,dc=com\n" +
            "objectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid + "\nsn: " + uid + "\n";
  }
  return ldif;
}

// The limits that make a search of all 2,500 fail unless it is paged; the total of the pages
// is free.
support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  testbed::DirectoryOptions options;
  options.ldif = peopleLdif();
  options.databaseLines = {"limits users size.soft=1000 size.hard=1000 size.prtotal=unlimited",
                           "access to attrs=userPassword by anonymous auth by * none",
                           "access to * by * read"};
  return options;
}());

const Tree INPUT = element(u"Root");

// The terminal a message left on and the uid of each entry it carries, in order.
struct Found {
  std::u16string terminal;
  std::vector<std::u16string> uids;
};

Found send(CollectedNode &node) {
  SentMessage outcome = sendOne(node, INPUT);
  Found found{outcome.terminal, {}};
  for (auto &values : outcome.entries)
    found.uids.push_back(values[u"uid"].empty() ? u"" : values[u"uid"][0]);
  return found;
}

std::size_t distinct(const std::vector<std::u16string> &uids) {
  return std::set<std::u16string>(uids.begin(), uids.end()).size();
}

class PagedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptors_ = testbed::openDescriptorCount();
    const testbed::DirectoryServer &server = directory->server();
    settings_ = {{u"Server", widen(server.host())},
                 {u"Port", widen(std::to_string(server.port()))},
                 {u"BindDN", widen(READER_DN)},
                 {u"Password", widen(READER_PASSWORD)},
                 {u"Searchbase", u"ou=people,dc=example,dc=com"},
                 {u"Filter", u"(objectClass=inetOrgPerson)"},
                 {u"SearchResultsRoot", u"Root.Results"},
                 {u"Attributes", u"uid"}};
  }
  void TearDown() override {
    EXPECT_EQ(ldapConnectionCount().live(), 0u) << "a connection was left open";
    EXPECT_EQ(testbed::openDescriptorCount(), descriptors_) << "a descriptor was left open";
  }

  host::NodeSettings settings_;
  std::size_t descriptors_ = 0;
};

TEST_F(PagedSearch, PagesBringTheWholeResultWithinTheNodesBounds) {
  struct Case {
    const char *pageSize, *sizeLimit, *maxResultBytes;
    std::u16string terminal;
    std::size_t entries;
  } cases[] = {
      {"", "", "", u"failure", 0},  // past the server's limit, as without the option
      {"500", "", "", u"out", PEOPLE_COUNT}, {"1000", "", "", u"out", PEOPLE_COUNT},
      {"500", "1200", "", u"failure", 0},  // the node's limit counts every page
      {"500", "", "20000", u"failure", 0},   {"500", "", "10000000", u"out", PEOPLE_COUNT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("PageSize=") + c.pageSize + " SizeLimit=" + c.sizeLimit +
                 " MaxResultBytes=" + c.maxResultBytes);
    host::NodeSettings settings = settings_;
    settings[u"PageSize"] = widen(c.pageSize);
    settings[u"SizeLimit"] = widen(c.sizeLimit);
    settings[u"MaxResultBytes"] = widen(c.maxResultBytes);
    CollectedNode node(settings);
    Found outcome = send(node);
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(outcome.uids.size(), c.entries);
    EXPECT_EQ(distinct(outcome.uids), c.entries);
  }
}

TEST_F(PagedSearch, ASmallResultIsTheSameAsUnpaged) {
  std::vector<Found> outcomes;
  for (const char *pageSize : {"", "500"}) {
    host::NodeSettings settings = settings_;
    settings[u"Filter"] = u"(|(uid=user0007)(uid=user2042))";
    settings[u"Attributes"] = u"";
    settings[u"PageSize"] = widen(pageSize);
    CollectedNode node(settings);
    std::vector<host::Delivery> deliveries = node.run(INPUT);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, u"out");
    outcomes.push_back({deliveries[0].terminalName, {}});
    const Tree *results = at(deliveries[0].message, {u"Results"});
    ASSERT_NE(results, nullptr);
    for (const Tree *entry : entries(*results))
      outcomes.back().uids.push_back(entryValues(*entry)[u"cn"].at(0));
  }
  EXPECT_EQ(outcomes[0].uids, outcomes[1].uids);
  EXPECT_EQ(outcomes[1].uids.size(), 2u);
}

// Three paged messages on one kept connection, each whole, each page with the control; then
// an unpaged search on the same connection carries none, on the request or the handle.
TEST_F(PagedSearch, NothingOfThePagingLingersOnAKeptConnection) {
  host::NodeSettings settings = settings_;
  settings[u"KeepConnections"] = u"1";
  settings[u"PageSize"] = u"1000";
  {
    CollectedNode node(settings);
    const std::size_t opened = ldapConnectionCount().opened;
    const std::size_t searchesBefore = askedSearches().size();
    for (int message = 0; message < 3; ++message) {
      Found outcome = send(node);
      EXPECT_EQ(outcome.terminal, u"out");
      EXPECT_EQ(distinct(outcome.uids), static_cast<std::size_t>(PEOPLE_COUNT));
    }
    std::vector<AskedSearch> searches = askedSearches();
    ASSERT_EQ(searches.size() - searchesBefore, 9u);  // three pages each
    for (std::size_t i = searchesBefore; i < searches.size(); ++i)
      EXPECT_EQ(searches[i].controls, std::vector<std::string>{PAGED_RESULTS_OID});

    settings[u"PageSize"] = u"";
    settings[u"Filter"] = u"(uid=user0001)";
    node.configure(settings);
    Found outcome = send(node);
    EXPECT_EQ(outcome.terminal, u"out");
    EXPECT_EQ(outcome.uids, std::vector<std::u16string>{u"user0001"});
    EXPECT_TRUE(askedSearches().back().controls.empty());
    EXPECT_EQ(ldapConnectionCount().opened, opened + 1) << "all on one kept connection";

    // A node that stops keeping connections closes its kept one with its next message.
    settings[u"KeepConnections"] = u"";
    node.configure(settings);
    EXPECT_EQ(send(node).terminal, u"out");
  }
}

// A kept connection that the server dropped: the search is made again on a new one, from the
// first page, and the message carries each entry once.
TEST_F(PagedSearch, ARetryStartsAgainFromTheFirstPage) {
  host::NodeSettings settings = settings_;
  settings[u"KeepConnections"] = u"1";
  settings[u"PageSize"] = u"1000";
  CollectedNode node(settings);
  EXPECT_EQ(send(node).uids.size(), static_cast<std::size_t>(PEOPLE_COUNT));
  directory->server().restart();
  Found outcome = send(node);
  EXPECT_EQ(outcome.terminal, u"out");
  EXPECT_EQ(outcome.uids.size(), static_cast<std::size_t>(PEOPLE_COUNT));
  EXPECT_EQ(distinct(outcome.uids), static_cast<std::size_t>(PEOPLE_COUNT));
  settings[u"KeepConnections"] = u"";
  node.configure(settings);
  EXPECT_EQ(send(node).terminal, u"out");
}

// A server that pages without end, under a node with no Timeout, SizeLimit or
// MaxResultBytes: the search still ends, on "failure", after a bounded number of pages.
TEST_F(PagedSearch, PagesThatNeverEndFailTheSearch) {
  const int bound = MOST_EMPTY_PAGES_IN_A_ROW;
  struct Case {
    const char *what;
    bool repeatCookie;
    int emptyPages;
    std::u16string terminal;
    std::size_t entries;
    unsigned pages;
  } cases[] = {
      {"the same cookie again", true, 0, u"failure", 0, 2},
      {"empty pages without end", false, -1, u"failure", 0, bound + 1u},
      {"as many empty pages as are taken, then the entries", false, bound, u"out", 1, bound + 1u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testbed::FakeScript script(testbed::Behaviour::Pages);
    script.entries = {{"uid=user0001,ou=people,dc=example,dc=com", {{"uid", {"user0001"}}}}};
    script.repeatCookie = c.repeatCookie;
    script.emptyPages = c.emptyPages;
    testbed::FakeDirectory server(script);
    host::NodeSettings settings = settings_;
    settings[u"Port"] = widen(std::to_string(server.port()));
    settings[u"PageSize"] = u"100";
    CollectedNode node(settings);
    Found outcome = send(node);
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(outcome.uids.size(), c.entries);
    EXPECT_EQ(server.searchesReceived(), c.pages);
    EXPECT_FALSE(server.watchdogFired());
  }
}

}  // namespace
}  // namespace ostrel::testing
