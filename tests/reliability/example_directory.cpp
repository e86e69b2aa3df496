// The reliability tests' directory data, and the elements the node makes of its entries.
#include "tests/reliability/example_directory.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ostrel::reliability {
namespace {

using Attribute = std::pair<std::u16string, std::vector<std::u16string>>;

// The text does not sit on the "Value" element itself, which has no value of its own, but on an
// unnamed child of type ELEMENT_TYPE_VALUE. The tests compare whole trees, so this shape matters.
host::Tree valueElement(const std::u16string &value) {
  return {u"Value", ELEMENT_TYPE_NAME, std::nullopt, {{u"", ELEMENT_TYPE_VALUE, value, {}}}};
}

// Each attribute becomes one element holding a "Value" child for each of its values, in the order
// given: jdoe's description yields a single "description" element with three "Value" children, not
// three elements.
host::Tree entryElement(const std::vector<Attribute> &attributes) {
  host::Tree entry{u"Entry", ELEMENT_TYPE_NAME, std::nullopt, {}};
  for (const auto &[name, values] : attributes) {
    host::Tree attribute{name, ELEMENT_TYPE_NAME, std::nullopt, {}};
    for (const std::u16string &value : values) attribute.children.push_back(valueElement(value));
    entry.children.push_back(attribute);
  }
  return entry;
}

}  // namespace

host::NodeSettings baseSettings() {
  return {{u"Server", u"127.0.0.1"},
          {u"Port", u""},
          {u"BindDN", u""},
          {u"Password", u""},
          {u"SearchbaseElement", u""},
          {u"FilterElement", u""},
          {u"SearchResultsRoot", u"Root.Results"},
          {u"Searchbase", u""},
          {u"Filter", u"(objectClass=*)"}};
}

host::NodeSettings readerSettings(const std::string &readerPassword) {
  host::NodeSettings settings = baseSettings();
  settings[u"BindDN"] = host::widen(READER_DN);
  settings[u"Password"] = host::widen(readerPassword);
  settings[u"Searchbase"] = host::widen(PEOPLE);
  return settings;
}

testbed::DirectoryOptions exampleDirectory(const std::string &readerPassword) {
  std::string ldif = testbed::suffixEntryLdif("dc=example,dc=com");
  // Each record begins with a newline after the one that ended the record before, which makes the
  // blank line LDIF needs between records. The people entry stands ahead of the entries below it,
  // since a parent has to exist first.
  ldif += "\ndn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n";
  // The reader is itself an entry under ou=people, so a search there with (objectClass=*) finds it
  // too. The password is put in as it stands, so it has to fit on one plain LDIF line.
  ldif +=
      "\ndn: uid=reader,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
      "uid: reader\ncn: Reader\nsn: Reader\nuserPassword: " +
      readerPassword + "\n";
  // jdoeEntry() spells out these same attributes and values in this order; a change to one needs
  // the same change to the other.
  ldif +=
      "\ndn: uid=jdoe,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
      "uid: jdoe\ncn: John Doe\nsn: Doe\nmail: jdoe@example.com\n"
      "description: first\ndescription: second\ndescription: third\n";
  // userEntry() mirrors these records: for n = 7 the entry has uid user7, cn "User 7" and sn "7".
  for (int n = 0; n < LOAD_USERS; ++n) {
    std::string id = std::to_string(n);
    ldif += "\ndn: uid=user" + id +
            ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
            "uid: user" +
            id + "\ncn: User " + id + "\nsn: " + id + "\n";
  }
  // slapd applies the first access rule whose target matches, so the rule for userPassword has to
  // precede the one for everything, which would otherwise let the password be read.
  testbed::DirectoryOptions options;
  options.ldif = ldif;
  // The reader's password may be compared, never read.
  options.databaseLines = {"access to attrs=userPassword by anonymous auth by * none",
                           "access to * by * read"};
  return options;
}

host::Tree jdoeEntry() {
  return entryElement({{u"objectClass", {u"inetOrgPerson"}},
                       {u"uid", {u"jdoe"}},
                       {u"cn", {u"John Doe"}},
                       {u"sn", {u"Doe"}},
                       {u"mail", {u"jdoe@example.com"}},
                       {u"description", {u"first", u"second", u"third"}}});
}

host::Tree userEntry(int n) {
  std::u16string id;
  for (char digit : std::to_string(n)) id += static_cast<char16_t>(digit);
  return entryElement({{u"objectClass", {u"inetOrgPerson"}},
                       {u"uid", {u"user" + id}},
                       {u"cn", {u"User " + id}},
                       {u"sn", {id}}});
}

host::Tree userLookup(int n) {
  // An n from 0 to LOAD_USERS - 1 matches one entry, a higher one none; callers with a running
  // count reduce it modulo LOAD_USERS first.
  std::u16string filter = host::widen("(uid=user" + std::to_string(n) + ")");
  return {u"Root",
          ELEMENT_TYPE_NAME,
          std::nullopt,
          {{u"Query",
            ELEMENT_TYPE_NAME,
            std::nullopt,
            {{u"Filter", host::ELEMENT_TYPE_NAME_VALUE, filter, {}}}}}};
}

host::Tree userLookupResult(int n) {
  // The expected output is the input unchanged, with "Results" appended behind "Query" as the last
  // child of the root.
  host::Tree output = userLookup(n);
  output.children.push_back({u"Results", ELEMENT_TYPE_NAME, std::nullopt, {userEntry(n)}});
  return output;
}

namespace {

// The caller takes ownership of the returned server. The 60 seconds bound how long a client can
// hang on it, so a failed timeout ends in watchdogFired() rather than in a test run that never
// finishes.
testbed::FakeDirectory *hangingServer(testbed::Behaviour behaviour) {
  testbed::FakeScript script(behaviour);
  script.watchdog = std::chrono::seconds(60);
  return new testbed::FakeDirectory(script);
}

}  // namespace

DeadServers::DeadServers()
    : stopped_(new testbed::DirectoryServer(exampleDirectory("unused"))),
      silent_(hangingServer(testbed::Behaviour::AcceptAndHang)),
      blackHoled_(hangingServer(testbed::Behaviour::NeverAccept)) {
  // Bound and never listening: a connect is refused.
  refusing_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays zero, so bind picks a free port; getsockname then writes the chosen one back
  // into `address`, from which the list below takes it in host byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (refusing_ < 0 || bind(refusing_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      getsockname(refusing_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    throw std::runtime_error("no port for a refusing server");
  }
  // The server has to have run before it can count as stopped; its port is still listed
  // afterwards, as an address where a server used to be.
  stopped_->halt();
  all_ = {{"refuses", ntohs(address.sin_port)},
          {"was stopped", stopped_->port()},
          {"accepts, never answers", silent_->port()},
          {"never accepts (backlog full)", blackHoled_->port()}};
}

DeadServers::~DeadServers() {
  // The socket stays open for the object's whole life, which keeps its port from being handed to
  // another program that might listen there. The servers are released by their own pointers.
  if (refusing_ >= 0) close(refusing_);
}

bool DeadServers::watchdogFired() const {
  return silent_->watchdogFired() || blackHoled_->watchdogFired();
}

}  // namespace ostrel::reliability
