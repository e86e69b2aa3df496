// The directory search against a real slapd, and the "Entry" trees it builds in a host message.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "lookup/directory_connection.h"
#include "lookup/directory_search.h"
#include "lookup/result_tree.h"
#include "tests/support/directory_environment.hpp"

namespace ostrel::host {
void PrintTo(const Tree &tree, std::ostream *out) { *out << "\n" << describe(tree); }
}  // namespace ostrel::host

namespace ostrel {
namespace {

using host::Tree;

const std::string PEOPLE = "ou=people,dc=example,dc=com";
const std::string READER = "cn=reader,ou=system,dc=example,dc=com";
const std::string LIMITED = "cn=limited,ou=system,dc=example,dc=com";
const std::string HIDDEN = "cn=Hidden,ou=people,dc=example,dc=com";

// Hidden may be found, but none of its attributes may be read. Ann's description is "José"
// in UTF-8, her audio "abc", a zero byte and "def", her employeeType empty. The people are in
// the order in which slapd's back-mdb gives them, so that the LDIF reads as the results do.
testbed::DirectoryOptions directoryOptions() {
  testbed::DirectoryOptions options;
  options.ldif = testbed::suffixEntryLdif("dc=example,dc=com") + R"(
dn: ou=system,dc=example,dc=com
objectClass: organizationalUnit
ou: system

dn: cn=reader,ou=system,dc=example,dc=com
objectClass: person
cn: reader
sn: reader
userPassword: reader-secret

dn: cn=limited,ou=system,dc=example,dc=com
objectClass: person
cn: limited
sn: limited
userPassword: limited-secret

dn: ou=people,dc=example,dc=com
objectClass: organizationalUnit
ou: people

dn: cn=Hidden,ou=people,dc=example,dc=com
objectClass: person
cn: Hidden
sn: Hidden

dn: cn=Ann Smith,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: Ann Smith
sn: Smith
mail: ann@example.com
mail: a.smith@example.com
mail: smith@example.com
description:: Sm9zw6k=
audio:: YWJjAGRlZg==
employeeType:

dn: cn=Bob Jones,ou=people,dc=example,dc=com
objectClass: person
cn: Bob Jones
sn: Jones
)";
  options.databaseLines = {
      "access to attrs=userPassword by anonymous auth by * none",
      "access to dn.exact=\"" + HIDDEN + "\" attrs=entry by * read",
      // search, not read: the filter may test the attributes, the result shows none of them.
      "access to dn.exact=\"" + HIDDEN + "\" by * search",
      "access to * by * read",
      "limits dn.exact=\"" + LIMITED + "\" size=2",
  };
  return options;
}

support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(directoryOptions());

struct Search {
  std::string server = "127.0.0.1";
  std::string port = "";  // empty: the directory's port
  std::string bindDn = READER;
  std::string password = "reader-secret";
  std::string base = PEOPLE;
  std::string filter = "(objectClass=*)";
};

DirectoryState search(Search request) {
  if (request.port.empty()) request.port = std::to_string(directory->server().port());
  return searchDirectory(request.server.c_str(), request.port.c_str(), request.bindDn.c_str(),
                         request.password.c_str(), request.base.c_str(), request.filter.c_str());
}

// The results element after the search's entries were appended below it, in a message in
// which it already held `existing`.
Tree appendedResults(DirectoryState &state, std::vector<Tree> existing = {}) {
  host::OwnedMessage message{host::createMessage(
      Tree{u"Root",
           ELEMENT_TYPE_NAME,
           std::nullopt,
           {Tree{u"Results", ELEMENT_TYPE_NAME, std::nullopt, std::move(existing)}}})};
  int rc = 0;
  CciElement *results = cniFirstChild(&rc, cniRootElement(&rc, message.get()));
  EXPECT_TRUE(appendSearchResults(&rc, state.connection.get(), state.result.get(), results));
  return host::messageTree(message.get()).children.at(0);
}

Tree results(std::vector<Tree> children) {
  return Tree{u"Results", ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
Tree entry(std::vector<Tree> attributes) {
  return Tree{u"Entry", ELEMENT_TYPE_NAME, std::nullopt, std::move(attributes)};
}
Tree attribute(std::u16string name, std::vector<std::u16string> values) {
  Tree element{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, {}};
  for (std::u16string &value : values) {
    element.children.push_back(Tree{u"Value",
                                    ELEMENT_TYPE_NAME,
                                    std::nullopt,
                                    {Tree{u"", ELEMENT_TYPE_VALUE, std::move(value), {}}}});
  }
  return element;
}

const Tree BOB = entry({attribute(u"objectClass", {u"person"}), attribute(u"cn", {u"Bob Jones"}),
                        attribute(u"sn", {u"Jones"})});

TEST(DirectorySearch, BuildsTheEntriesAttributesAndValuesInTheDirectorysOrder) {
  DirectoryState state = search({});
  ASSERT_FALSE(state.failed);
  Tree expected = results({
      entry({attribute(u"objectClass", {u"organizationalUnit"}), attribute(u"ou", {u"people"})}),
      // Hidden: found, but nothing of it may be read.
      entry({}),
      entry({
          attribute(u"objectClass", {u"inetOrgPerson"}),
          attribute(u"cn", {u"Ann Smith"}),
          attribute(u"sn", {u"Smith"}),
          attribute(u"mail", {u"ann@example.com", u"a.smith@example.com", u"smith@example.com"}),
          // One code unit per byte: the two UTF-8 bytes of "é" stay two.
          attribute(u"description", {u"Jos\u00C3\u00A9"}),
          // Cut at the zero byte.
          attribute(u"audio", {u"abc"}),
          attribute(u"employeeType", {u""}),
      }),
      BOB,
  });
  EXPECT_EQ(appendedResults(state), expected);
  closeDirectoryConnection(state);
  EXPECT_FALSE(state.connection);
  EXPECT_FALSE(state.result);
}

TEST(DirectorySearch, LeavesWhatTheResultsElementHeldFirst) {
  const std::vector<Tree> existing = {
      Tree{u"Kept", host::ELEMENT_TYPE_NAME_VALUE, u"as it was", {}},
      Tree{u"Entry", ELEMENT_TYPE_NAME, std::nullopt, {attribute(u"cn", {u"earlier"})}},
  };
  struct Case {
    const char *what;
    std::string filter;
    std::vector<Tree> appended;
  } cases[] = {
      {"one entry found", "(cn=Bob Jones)", {BOB}},
      {"no entry found", "(cn=Nobody)", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState state = search({.filter = c.filter});
    ASSERT_FALSE(state.failed);
    std::vector<Tree> expected = existing;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(appendedResults(state, existing), results(expected));
    closeDirectoryConnection(state);
  }
}

TEST(DirectorySearch, BindsAnonymouslyWithAnEmptyDnAndAnEmptyPassword) {
  DirectoryState state = search({.bindDn = "", .password = "", .filter = "(cn=Bob Jones)"});
  ASSERT_FALSE(state.failed);
  EXPECT_EQ(appendedResults(state), results({BOB}));
  closeDirectoryConnection(state);
}

// A port that refuses connections: bound, so that nobody else takes it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { close(socket_); }
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  std::string text() const { return std::to_string(port_); }

 private:
  int socket_;
  int port_ = 0;
};

TEST(DirectorySearch, SetsTheFlagWhenTheConnectionTheBindOrTheSearchFails) {
  RefusingPort refusing;
  struct Case {
    const char *what;
    Search request;
    int entriesArrived;  // entries that the failed result still carries
  } cases[] = {
      {"nothing listens on the port", {.port = refusing.text()}, 0},
      {"a wrong password", {.password = "wrong"}, 0},
      {"a DN without a password", {.password = ""}, 0},
      {"a base that does not exist", {.base = "ou=missing,dc=example,dc=com"}, 0},
      {"an invalid filter", {.filter = "(cn="}, 0},
      {"the size limit reached mid-result", {.bindDn = LIMITED, .password = "limited-secret"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState state = search(c.request);
    EXPECT_TRUE(state.failed);
    int entries = state.result ? ldap_count_entries(state.connection.get(), state.result.get()) : 0;
    EXPECT_EQ(entries, c.entriesArrived);
    closeDirectoryConnection(state);
    EXPECT_FALSE(state.connection);
    EXPECT_FALSE(state.result);
  }
}

TEST(DirectorySearch, TakesThePortFromTheLeadingNumberOfItsText) {
  const std::string port = std::to_string(directory->server().port());
  for (const std::string &text : {"  " + port, port + "abc", "+" + port, "\t" + port + " 1"}) {
    SCOPED_TRACE(text);
    DirectoryState state = search({.port = text, .filter = "(cn=Bob Jones)"});
    EXPECT_FALSE(state.failed);
    closeDirectoryConnection(state);
  }
}

TEST(PortNumber, IsReadAsAtoiReadsADecimalNumber) {
  struct Case {
    const char *text;
    int port;
  } cases[] = {
      {"389", 389},
      {"  636", 636},
      {"\t\n\v\f\r 7", 7},
      {"389abc", 389},
      {"38 9", 38},
      {"abc", 0},
      {"", 0},
      {"+636", 636},
      {"-5", -5},
      {"+-5", 0},
      {"- 5", 0},
      {"0x1F", 0},
      {"99999999999999999999999", INT_MAX},
      {"-99999999999999999999999", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"-2147483649", INT_MIN},
      // The whole text is read, however many blanks lead it.
      {"                         389", 389},
      {"0000000000000000000000389", 389},
      // Bytes above 0x7F are neither blanks nor digits, whatever the locale.
      {"\xA0"
       "389",
       0},
      {"38\xB9", 38},
  };
  for (const Case &c : cases) EXPECT_EQ(readPortNumber(c.text), c.port) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ostrel
