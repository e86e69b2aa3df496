// The directory search against a real slapd, and the "Entry" trees it builds in a host message.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "lookup/directory_search.h"
#include "lookup/result_record.h"
#include "lookup/result_tree.h"
#include "rules/directory_connection.h"
#include "tests/support/directory_environment.hpp"

namespace ostrel::host {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Tree. A failed comparison then prints both trees through describe().
void PrintTo(const Tree &tree, std::ostream *out) { *out << "\n" << describe(tree); }
}  // namespace ostrel::host

namespace ostrel {
namespace {

using host::Tree;

// These DNs must agree with the LDIF below, which spells them out again. A changed name in only
// one of the two places makes binds, access rules or searches miss their entry.
const std::string PEOPLE = "ou=people,dc=example,dc=com";
const std::string READER = "cn=reader,ou=system,dc=example,dc=com";
const std::string LIMITED = "cn=limited,ou=system,dc=example,dc=com";
const std::string HIDDEN = "cn=Hidden,ou=people,dc=example,dc=com";

// A self-signed certificate in DER: a value that the directory keeps only with ";binary",
// and that holds zero bytes.
const std::string CERTIFICATE_BASE64 =
    "MIIBbzCCARWgAwIBAgIUZvNtomnG6OzDU6gSdbsgbkC71nkwCgYIKoZIzj0EAwIwDDEKMAgGA1UEAwwBeDAgFw0y"
    "NjEyMTgyMDA1NThaGA8yMTI2MTEyNDIwMDU1OFowDDEKMAgGA1UEAwwBeDBZMBMGByqGSM49AgEGCCqGSM49AwEH"
    "A0IABLDt3z/c/bIUUGRsuB3YDBfv3eGftKR4VcSq4SX+vu2ftM+kQR/omwkQPeXD57XaKU4QbSd00biZo+tulQyJ"
    "6F+jUzBRMB0GA1UdDgQWBBSyADvWeQzrXN67UHMMgcXBM1IRgzAfBgNVHSMEGDAWgBSyADvWeQzrXN67UHMMgcXB"
    "M1IRgzAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIA8BJWAxXAUSo0txsOEIWyqLaMGda1TWUQhV"
    "mUMdgeeIAiEAuJuEuuFlgllZ9WypVixA4xWYa0n8nMscRsyo+xxbue4=";

const std::string MANY = "ou=many,dc=example,dc=com";
// A multiple of four, so each of the four kinds of entry occurs 2,500 times.
constexpr int MANY_ENTRIES = 10000;

// A large result under ou=many, its entries by turns plain, with a UTF-8 value, with a value
// that holds a zero byte and is not UTF-8, and with a binary certificate.
std::string manyEntriesLdif() {
  // The text opens with a line break because a blank line separates LDIF records: the record
  // before it ends with only its own newline. The organizational unit comes first, since an entry
  // needs its parent to exist.
  std::string ldif = "\ndn: " + MANY + "\nobjectClass: organizationalUnit\nou: many\n";
  for (int i = 0; i < MANY_ENTRIES; ++i) {
    // The names run from m0 to m9999, and manyEntriesFilter() relies on this pattern to pick out
    // the first few.
    const std::string cn = "m" + std::to_string(i);
    ldif += "\ndn: cn=" + cn + "," + MANY + "\nobjectClass: inetOrgPerson\ncn: " + cn +
            "\nsn: number " + std::to_string(i) + "\n";
    // Entries whose number leaves no remainder, such as m0 and m4, match no case and keep only the
    // plain attributes. A double colon in LDIF marks a base64 value.
    switch (i % 4) {
      case 1:
        ldif += "description:: Sm9zw6k=\n";
        break;
      case 2:
        ldif += "audio:: YWL/AGNk\nmail: " + cn + "@example.com\nmail: other@example.com\n";
        break;
      case 3:
        ldif += "userCertificate;binary:: " + CERTIFICATE_BASE64 + "\n";
        break;
    }
  }
  return ldif;
}

// Hidden may be found, but none of its attributes may be read. Ann's description is "José"
// in UTF-8, her audio "abc", a zero byte and "def", her employeeType empty. The world below
// ou=world holds names beyond ASCII (José Müller, whose display name is in CJK and whose
// description is an emoji), binary values, and a second level for the scopes. The people are in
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

dn: ou=world,dc=example,dc=com
objectClass: organizationalUnit
ou: world

dn:: Y249Sm9zw6kgTcO8bGxlcixvdT13b3JsZCxkYz1leGFtcGxlLGRjPWNvbQ==
objectClass: inetOrgPerson
cn:: Sm9zw6kgTcO8bGxlcg==
sn:: TcO8bGxlcg==
displayName:: 5bGx55Sw5aSq6YOO
description:: 8J+YgA==
jpegPhoto:: AAH//mFiAA==
audio:: YWL/Y2Q=
userCertificate;binary:: )" +
                 CERTIFICATE_BASE64 + R"(

dn: ou=sub,ou=world,dc=example,dc=com
objectClass: organizationalUnit
ou: sub

dn: cn=Deep,ou=sub,ou=world,dc=example,dc=com
objectClass: person
cn: Deep
sn: Deep
)" + manyEntriesLdif();
  // slapd applies the first access rule that matches, so the narrow rules must stand before the
  // one for everything. Hidden needs two: the first makes the entry itself readable and thus
  // returned, the second lets filters test its attributes without showing them. Anonymous "auth"
  // on userPassword is what lets a simple bind check a password.
  options.databaseLines = {
      "access to attrs=userPassword by anonymous auth by * none",
      "access to dn.exact=\"" + HIDDEN + "\" attrs=entry by * read",
      // search, not read: the filter may test the attributes, the result shows none of them.
      "access to dn.exact=\"" + HIDDEN + "\" by * search",
      "access to * by * read",
      "limits dn.exact=\"" + LIMITED + "\" size=2",
      // past slapd's default of 500, for the large result under ou=many
      "limits dn.exact=\"" + READER + "\" size=unlimited",
  };
  return options;
}

// Initialised before main, and after the strings above that directoryOptions() reads: objects in
// one source file are initialised in the order of their definitions. Moving those strings below
// this line would let it read them before they are constructed. The tests ask for the server's
// port only while they run.
support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(directoryOptions());

// The defaults describe a successful search of everything below ou=people, so a test names only
// the fields it changes. Designated initialisers must follow the order of declaration, so
// reordering the fields breaks the callers.
struct Search {
  std::string server = "127.0.0.1";
  std::string port = "";  // empty: the directory's port
  std::string bindDn = READER;
  std::string password = "reader-secret";
  std::string base = PEOPLE;
  std::string filter = "(objectClass=*)";
  int scope = LDAP_SCOPE_SUBTREE;
  std::vector<std::string> attributes = {};  // empty: all
  int sizeLimit = 0;
};

// Takes its request by value because it fills in the port and needs writable attribute names. The
// pointers in `asked` refer to this copy and are good only until the function returns.
DirectoryState search(Search request) {
  if (request.port.empty()) request.port = std::to_string(directory->server().port());
  std::vector<char *> attributes;
  for (std::string &name : request.attributes) attributes.push_back(name.data());
  // libldap expects the list of names to end with a null pointer.
  attributes.push_back(nullptr);
  // With no attributes named, a null pointer is passed in place of a list holding only the
  // terminator, which asks for all user attributes.
  const SearchRequest asked{request.base.c_str(), request.scope, request.filter.c_str(),
                            request.attributes.empty() ? nullptr : attributes.data(),
                            request.sizeLimit};
  return searchDirectory(request.server.c_str(), request.port.c_str(), request.bindDn.c_str(),
                         request.password.c_str(), asked);
}

// The results element after the search's entries were appended below it, in a message in
// which it already held `existing`.
Tree appendedResults(DirectoryState &state, std::vector<Tree> existing = {},
                     const ResultTreeOptions &options = {}) {
  // A fresh message is built as Root > Results > existing, so that appending works on a real
  // element handle. The message is freed on return, and the caller gets a copy of the Results
  // subtree. The state stays open and is the caller's to close.
  host::OwnedMessage message{host::createMessage(
      Tree{u"Root",
           ELEMENT_TYPE_NAME,
           std::nullopt,
           {Tree{u"Results", ELEMENT_TYPE_NAME, std::nullopt, std::move(existing)}}})};
  int rc = 0;
  // Results is the only child of the root, so the first child is the element to append to.
  CciElement *results = cniFirstChild(&rc, cniRootElement(&rc, message.get()));
  EXPECT_TRUE(appendDirectoryResults(&rc, state, results, options));
  return host::messageTree(message.get()).children.at(0);
}

// This and the next helpers build expected trees in the shape the search produces. Children are
// compared in order, so the lists must be given in the order the directory returns them.
Tree results(std::vector<Tree> children) {
  return Tree{u"Results", ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
Tree entry(std::vector<Tree> attributes) {
  return Tree{u"Entry", ELEMENT_TYPE_NAME, std::nullopt, std::move(attributes)};
}
// The values hang two levels down: attribute(u"sn", {u"Jones"}) gives sn > Value > an unnamed
// value element holding "Jones". Several values give several Value elements below one attribute,
// as with Ann's three mail addresses.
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

// Shared by several tests as the one entry found by "(cn=Bob Jones)"; its attributes stand in the
// order of the LDIF record.
const Tree BOB = entry({attribute(u"objectClass", {u"person"}), attribute(u"cn", {u"Bob Jones"}),
                        attribute(u"sn", {u"Jones"})});

// The default search covers the whole subtree, so the base entry ou=people comes first and four
// entries are expected. An entry without readable attributes still gives an Entry element, only an
// empty one.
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
  // Closing must release both handles: the connection and the result are checked to be empty
  // afterwards.
  closeDirectoryConnection(state);
  EXPECT_FALSE(state.connection);
  EXPECT_FALSE(state.result);
}

// One of the existing elements is itself called Entry, so code that reused or replaced an element
// by name, rather than appending a new one, would be caught.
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
    // What was there comes first and unchanged, then the entries found; with none found, the
    // element must equal what it held before.
    std::vector<Tree> expected = existing;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(appendedResults(state, existing), results(expected));
    closeDirectoryConnection(state);
  }
}

// An empty DN together with an empty password is an anonymous bind, and the last access rule lets
// anyone read Bob. A DN with an empty password is a different case, expected to fail in the test
// of failures below.
TEST(DirectorySearch, BindsAnonymouslyWithAnEmptyDnAndAnEmptyPassword) {
  DirectoryState state = search({.bindDn = "", .password = "", .filter = "(cn=Bob Jones)"});
  ASSERT_FALSE(state.failed);
  EXPECT_EQ(appendedResults(state), results({BOB}));
  closeDirectoryConnection(state);
}

// A port that refuses connections: bound, so that nobody else takes it, but not listening.
class RefusingPort {
 public:
  // The address has port 0, so the system picks a free port and getsockname reads back which one.
  // If either call fails, port_ stays 0. The missing listen() is what makes connections be
  // refused.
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
  // The socket stays open as long as the object lives; closing it earlier would free the port for
  // another process.
  ~RefusingPort() { close(socket_); }
  // A copy would close the same descriptor a second time.
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  std::string text() const { return std::to_string(port_); }

 private:
  int socket_;
  int port_ = 0;
};

// A failure may still leave a partial result. The limited account may receive 2 entries, the
// default search matches 4, so the search fails with 2 entries in hand; the other cases stop
// before any entry arrives.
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
    // The result can be null after a failed connection or bind, so it is tested before libldap
    // counts its entries.
    int entries = state.result ? ldap_count_entries(state.connection.get(), state.result.get()) : 0;
    EXPECT_EQ(entries, c.entriesArrived);
    closeDirectoryConnection(state);
    // A failed state is closed like a successful one, and must end up holding neither handle.
    EXPECT_FALSE(state.connection);
    EXPECT_FALSE(state.result);
  }
}

// Text around the number must not prevent the connection: for port 3890, the forms tried are "
// 3890", "3890abc", "+3890" and a tab followed by "3890 1", and each must reach 3890.
TEST(DirectorySearch, TakesThePortFromTheLeadingNumberOfItsText) {
  const std::string port = std::to_string(directory->server().port());
  for (const std::string &text : {"  " + port, port + "abc", "+" + port, "\t" + port + " 1"}) {
    SCOPED_TRACE(text);
    DirectoryState state = search({.port = text, .filter = "(cn=Bob Jones)"});
    EXPECT_FALSE(state.failed);
    closeDirectoryConnection(state);
  }
}

const std::string WORLD = "ou=world,dc=example,dc=com";
// Written as UTF-8 bytes, two for é and two for ü, since this string serves both as a search base
// and as the text expected from ldap_get_dn.
const std::string JOSE = "cn=Jos\xC3\xA9 M\xC3\xBCller,ou=world,dc=example,dc=com";
const std::string SUB = "ou=sub,ou=world,dc=example,dc=com";
const std::string DEEP = "cn=Deep,ou=sub,ou=world,dc=example,dc=com";

// The DNs of the entries that a search found, sorted: the directory's own order is not the
// point here.
std::vector<std::string> foundDns(DirectoryState &state) {
  // Entries are gathered through forEachResultPart, so the helper does not depend on the result
  // being held as a single chain of messages.
  std::vector<std::string> dns;
  forEachResultPart(state, [&](LDAPMessage *part) {
    for (LDAPMessage *entry = ldap_first_entry(state.connection.get(), part); entry != nullptr;
         entry = ldap_next_entry(state.connection.get(), entry)) {
      // ldap_get_dn returns allocated text, or null on failure, so LdapText holds it and a null
      // becomes "(none)" instead of reaching the string constructor.
      LdapText dn(ldap_get_dn(state.connection.get(), entry));
      dns.emplace_back(dn ? dn.get() : "(none)");
    }
    return true;
  });
  // Sorting is by bytes, so the expected lists must be written in that order too: cn=Deep,
  // cn=José, ou=sub, ou=world.
  std::sort(dns.begin(), dns.end());
  return dns;
}

// Deep lies two levels below the base, so it tells a one-level search from a subtree search, and
// the base itself appears in the first and last cases but not among its children.
TEST(DirectorySearch, SearchesTheScopeAsked) {
  struct Case {
    const char *what;
    int scope;
    std::vector<std::string> dns;
  } cases[] = {
      {"the base entry alone", LDAP_SCOPE_BASE, {WORLD}},
      {"its children", LDAP_SCOPE_ONELEVEL, {JOSE, SUB}},
      {"the whole subtree", LDAP_SCOPE_SUBTREE, {DEEP, JOSE, SUB, WORLD}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState state = search({.base = WORLD, .scope = c.scope});
    ASSERT_FALSE(state.failed);
    EXPECT_EQ(foundDns(state), c.dns);
    closeDirectoryConnection(state);
  }
}

// The attribute names of each entry found, as the result tree shows them.
std::vector<std::vector<std::u16string>> attributeNames(const Tree &results) {
  std::vector<std::vector<std::u16string>> names;
  for (const Tree &entry : results.children) {
    // A row is added even for an entry without attributes, so the number of rows equals the number
    // of entries.
    names.emplace_back();
    for (const Tree &attribute : entry.children) names.back().push_back(attribute.name);
  }
  return names;
}

// In LDAP, "1.1" asks for no attributes and "+" for the operational ones. The first case asks for
// sn before objectClass but expects the directory's order, not the order asked.
TEST(DirectorySearch, AsksForTheAttributesNamed) {
  struct Case {
    const char *what;
    std::vector<std::string> attributes;
    std::vector<std::u16string> names;
  } cases[] = {
      {"two of them", {"sn", "objectClass"}, {u"objectClass", u"sn"}},
      {"none", {"1.1"}, {}},
      {"one that the entry lacks", {"mail"}, {}},
      {"the operational ones", {"+", "sn"}, {u"sn", u"structuralObjectClass", u"entryUUID"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState state =
        search({.base = DEEP, .scope = LDAP_SCOPE_BASE, .attributes = c.attributes});
    ASSERT_FALSE(state.failed);
    std::vector<std::vector<std::u16string>> names = attributeNames(appendedResults(state));
    // The entry itself must come back even when no attribute does, as in the cases "1.1" and
    // "mail".
    ASSERT_EQ(names.size(), 1u);
    // The first element can be read without a check because every case names at least one
    // attribute.
    if (c.attributes[0] == "+") {
      // The server has many operational attributes; these show that they came.
      for (const std::u16string &name : c.names) {
        EXPECT_NE(std::find(names[0].begin(), names[0].end(), name), names[0].end())
            << testing::PrintToString(name);
      }
      // cn is an ordinary attribute that was not asked for, so its absence shows that "+" did not
      // bring in the user attributes as well.
      EXPECT_EQ(std::find(names[0].begin(), names[0].end(), u"cn"), names[0].end());
    } else {
      EXPECT_EQ(names[0], c.names);
    }
    closeDirectoryConnection(state);
  }
}

// Four entries lie in the subtree of ou=world. A limit of 3 is exceeded, so the search fails but
// keeps the 3 that arrived; a limit of 4 is met exactly and succeeds. Zero sets no limit.
TEST(DirectorySearch, FailsASearchThatStopsAtItsSizeLimit) {
  struct Case {
    int sizeLimit;
    bool failed;
    int entriesArrived;
  } cases[] = {{1, true, 1}, {3, true, 3}, {4, false, 4}, {10, false, 4}, {0, false, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sizeLimit);
    DirectoryState state = search({.base = WORLD, .sizeLimit = c.sizeLimit});
    EXPECT_EQ(state.failed, c.failed);
    EXPECT_EQ(foundDns(state).size(), static_cast<size_t>(c.entriesArrived));
    closeDirectoryConnection(state);
  }
}

// A value element of the given name ("Value" or "Base64Value") that holds `text`.
Tree valueElement(std::u16string name, std::u16string text) {
  // Unlike attribute(), this lets the caller choose the element's name, which the Base64Value and
  // DN elements need.
  return Tree{std::move(name),
              ELEMENT_TYPE_NAME,
              std::nullopt,
              {Tree{u"", ELEMENT_TYPE_VALUE, std::move(text), {}}}};
}
Tree named(std::u16string name, std::vector<Tree> values) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(values)};
}

// Base64 is plain ASCII, so widening each char gives the right UTF-16 text.
const std::u16string CERTIFICATE_TEXT(CERTIFICATE_BASE64.begin(), CERTIFICATE_BASE64.end());

// The same entry is read under each set of options. jpegPhoto starts with a zero byte, so as text
// it is cut to nothing, while base64 keeps all of it. audio has no zero byte but is not valid
// UTF-8: it stays text when read as ISO 8859-1, and turns to base64 only when UTF-8 and base64 are
// both asked for.
TEST(DirectorySearch, ShowsNamesAndValuesAsTheOptionsAsk) {
  // José's texts, decoded from UTF-8; the values behind them differ from case to case.
  const std::vector<Tree> DECODED_TEXTS = {
      named(u"objectClass", {valueElement(u"Value", u"inetOrgPerson")}),
      named(u"cn", {valueElement(u"Value", u"Jos\u00E9 M\u00FCller")}),
      named(u"sn", {valueElement(u"Value", u"M\u00FCller")}),
      named(u"displayName", {valueElement(u"Value", u"\u5C71\u7530\u592A\u90CE")}),
      named(u"description", {valueElement(u"Value", u"\xD83D\xDE00")})};
  // The first list is taken by value, so DECODED_TEXTS stays unchanged and can begin more than one
  // case.
  auto joined = [](std::vector<Tree> first, const std::vector<Tree> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  // The two flags after the encoding turn on base64 and the DN element, in that order. When UTF-8
  // is decoded, the emoji lies beyond the 16-bit range and becomes two code units, the surrogate
  // pair D83D DE00.
  const ResultTreeOptions utf8{ENCODING_UTF_8, false, false};
  const ResultTreeOptions base64{ENCODING_ISO_8859_1, true, false};
  const ResultTreeOptions utf8Base64{ENCODING_UTF_8, true, false};
  const ResultTreeOptions withDn{ENCODING_UTF_8, false, true};
  struct Case {
    const char *what;
    ResultTreeOptions options;
    std::vector<Tree> attributes;  // the first ones of the entry
  } cases[] = {
      {"UTF-8 decoded, an invalid value kept byte for byte, a value cut at its zero byte", utf8,
       joined(DECODED_TEXTS, {named(u"jpegPhoto", {valueElement(u"Value", u"")}),
                              named(u"audio", {valueElement(u"Value", u"ab\u00FFcd")})})},
      {"base64 for the values that hold a zero byte",
       base64,
       {named(u"objectClass", {valueElement(u"Value", u"inetOrgPerson")}),
        named(u"cn", {valueElement(u"Value", u"Jos\u00C3\u00A9 M\u00C3\u00BCller")}),
        named(u"sn", {valueElement(u"Value", u"M\u00C3\u00BCller")}),
        named(u"displayName", {valueElement(u"Value",
                                            u"\u00E5\u00B1\u00B1\u00E7\u0094\u00B0\u00E5\u00A4"
                                            u"\u00AA\u00E9\u0083\u008E")}),
        named(u"description", {valueElement(u"Value", u"\u00F0\u009F\u0098\u0080")}),
        named(u"jpegPhoto", {valueElement(u"Base64Value", u"AAH//mFiAA==")}),
        named(u"audio", {valueElement(u"Value", u"ab\u00FFcd")}),
        named(u"userCertificate;binary", {valueElement(u"Base64Value", CERTIFICATE_TEXT)})}},
      {"with UTF-8, base64 also for what is not UTF-8", utf8Base64,
       joined(DECODED_TEXTS, {named(u"jpegPhoto", {valueElement(u"Base64Value", u"AAH//mFiAA==")}),
                              named(u"audio", {valueElement(u"Base64Value", u"YWL/Y2Q=")}),
                              named(u"userCertificate;binary",
                                    {valueElement(u"Base64Value", CERTIFICATE_TEXT)})})},
      {"the DN first",
       withDn,
       {valueElement(u"DN", u"cn=Jos\u00E9 M\u00FCller,ou=world,dc=example,dc=com"),
        named(u"objectClass", {valueElement(u"Value", u"inetOrgPerson")})}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState state = search({.base = JOSE, .scope = LDAP_SCOPE_BASE});
    ASSERT_FALSE(state.failed);
    Tree results = appendedResults(state, {}, c.options);
    ASSERT_EQ(results.children.size(), 1u);
    const std::vector<Tree> &attributes = results.children[0].children;
    // Checked before the slice below, whose end iterator would otherwise run past the entry's
    // attributes.
    ASSERT_GE(attributes.size(), c.attributes.size());
    // Only the leading attributes are compared: a case may list fewer than the entry has, as the
    // DN case does with two.
    EXPECT_EQ(std::vector<Tree>(attributes.begin(), attributes.begin() + c.attributes.size()),
              c.attributes);
    closeDirectoryConnection(state);
  }
}

// The filter that finds the first `entries` of the many entries; every one of them for 0.
std::string manyEntriesFilter(int entries) {
  // For 2 entries this gives "(|(cn=m0)(cn=m1))". For 0 it matches every object, and the one-level
  // scope used with it keeps ou=many itself out.
  if (entries == 0) return "(objectClass=*)";
  std::string filter = "(|";
  for (int i = 0; i < entries; ++i) filter += "(cn=m" + std::to_string(i) + ")";
  return filter + ")";
}

// A result read with a record at hand is held as before while it is small, and past the held
// entries recorded as it arrives, each of libldap's messages freed at once: built from
// whichever holds it, it is the very tree that the walk over the whole result built, in every
// form the options give, read whole or in pages.
TEST(DirectorySearch, ARecordedResultBuildsTheSameEntriesAsTheWholeResult) {
  const ResultTreeOptions every{ENCODING_UTF_8, true, true, true};
  // Taken from the code under test, so the cases on either side of the boundary move along if the
  // number of held entries changes.
  constexpr int HELD = static_cast<int>(ResultRecording::HELD_ENTRIES);
  const struct Case {
    const char *what;
    ResultTreeOptions options;
    int pageSize;
    int entries;  // 0: every one
  } cases[] = {
      {"the defaults", {}, 0, 0},
      {"UTF-8", {ENCODING_UTF_8}, 0, 0},
      {"base64", {ENCODING_ISO_8859_1, true}, 0, 0},
      {"the DN first", {ENCODING_ISO_8859_1, false, true}, 0, 0},
      {"every option", every, 0, 0},
      {"every option, in pages of 1,000", every, 1000, 0},
      {"every option, as many as are held", every, 0, HELD},
      {"every option, one more than are held", every, 0, HELD + 1},
      {"every option, one more than are held, in pages of 10", every, 10, HELD + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Kept in a named string because the request stores only a pointer to its text, and both
    // searches below use that request.
    const std::string filter = manyEntriesFilter(c.entries);
    const SearchRequest request{MANY.c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), nullptr, 0,
                                c.pageSize};
    const std::string port = std::to_string(directory->server().port());
    // The reference: the same request without a recording, turned into a tree by the ordinary
    // walk.
    DirectoryState whole =
        searchDirectory("127.0.0.1", port.c_str(), READER.c_str(), "reader-secret", request);
    ASSERT_FALSE(whole.failed);
    const Tree expected = appendedResults(whole, {}, c.options);
    closeDirectoryConnection(whole);
    const int entries = c.entries == 0 ? MANY_ENTRIES : c.entries;
    // Guards the final comparison: two results that were both cut short could otherwise be equal
    // and pass.
    ASSERT_EQ(expected.children.size(), static_cast<size_t>(entries));

    ResultRecordBuilder record;
    // The options are given here, before the search, because the entries are recorded as they
    // arrive; the replay further down takes none. They must be the ones used for the expected
    // tree.
    const ResultRecording recording{record, c.options};
    DirectoryState streamed =
        searchDirectory("127.0.0.1", port.c_str(), READER.c_str(), "reader-secret", request,
                        ConnectionSettings(), ResultBounds(), &recording);
    ASSERT_FALSE(streamed.failed);
    Tree built;
    // Up to HELD entries, nothing is recorded and the result stays in the state, so the tree is
    // built as for the reference search. From HELD + 1 on, the state holds no result and the
    // record must account for all entries, those held at first included.
    if (entries <= HELD) {
      EXPECT_EQ(record.first, nullptr) << "a small result was recorded";
      built = appendedResults(streamed, {}, c.options);
    } else {
      EXPECT_FALSE(streamed.result) << "a part of the result was kept";
      EXPECT_EQ(record.entries, entries);
      host::OwnedMessage message{
          host::createMessage(Tree{u"Root",
                                   ELEMENT_TYPE_NAME,
                                   std::nullopt,
                                   {Tree{u"Results", ELEMENT_TYPE_NAME, std::nullopt, {}}}})};
      int rc = 0;
      // Replaying uses the record up, so it can be done once only; the check that follows expects
      // it to be empty.
      replayAndReleaseResultRecord(&rc, record,
                                   cniFirstChild(&rc, cniRootElement(&rc, message.get())));
      EXPECT_EQ(record.first, nullptr) << "the record was not released as it was built";
      built = host::messageTree(message.get()).children.at(0);
    }
    closeDirectoryConnection(streamed);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print two trees of up to 10,000
    // entries, as EXPECT_EQ would through PrintTo.
    EXPECT_TRUE(built == expected) << "the result built another tree";
  }
}

// Leading blanks are skipped, one sign is accepted, and digits are read up to the first other
// character, so "38 9" gives 38 and "+-5" gives 0. Numbers outside the range of int stop at its
// ends: 2147483648 gives INT_MAX. One text is split into two literals because a hex escape would
// otherwise take in the digits of 389.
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
