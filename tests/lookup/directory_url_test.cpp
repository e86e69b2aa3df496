// "Server" as LDAP URLs and lists: ldaps:// trusted or not, the port in each item, failover.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lookup/directory_search.h"
#include "rules/directory_connection.h"
#include "tests/support/directory_environment.hpp"
#include "text/text_conversion.h"

namespace ostrel {
namespace {

// Sends searches through server texts of several forms to a test directory with a plain and a TLS
// port, and checks which of them get through. The order of setup matters: the path of the trusted
// certificate enters the environment during static initialization, the directory is registered
// after it, and the suite's setup copies the server's certificate to that path before the first
// search. The fixture's searches() reduces connection, bind, search and count to one bool. The
// rewriting of URL lists is also tested alone, as plain text and without a server.
const std::string SUFFIX = "dc=example,dc=com";

// libldap reads its settings once, at its first call in the process: the one certificate it
// trusts is named here, before any test runs, and put in place once the server has made it.
const std::filesystem::path TRUSTED_CERTIFICATES = [] {
  // The process id keeps test processes that run side by side from sharing, overwriting or
  // removing one another's file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("ostrel-trusted-" + std::to_string(getpid()) + ".pem");
  // The last argument, 1, replaces a value inherited from the environment, which could otherwise
  // name other trusted certificates.
  setenv("LDAPTLS_CACERT", file.c_str(), 1);
  return file;
}();

// Used for the shared directory and again for the second server of the last test, so that both are
// set up alike and only the certificate tells them apart.
testbed::DirectoryOptions tlsDirectory() {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX);
  options.tls = true;
  return options;
}

// Must stay below SUFFIX: objects in one source file are initialized in the order of their
// definitions, and tlsDirectory() reads that string here, before main.
support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment(tlsDirectory());

class DirectoryUrlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without overwrite_existing, a file left behind under the same process id would make
    // copy_file throw.
    std::filesystem::copy_file(directory->server().certificateFile(), TRUSTED_CERTIFICATES,
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() { std::filesystem::remove(TRUSTED_CERTIFICATES); }

  // Whether a bind as the root and a search of the suffix succeed through `server` and `port`.
  bool searches(const std::string &server, const std::string &port) {
    const auto &s = directory->server();
    const SearchRequest request{SUFFIX.c_str(), LDAP_SCOPE_SUBTREE, "(objectClass=*)", nullptr, 0};
    DirectoryState state = searchDirectory(server.c_str(), port.c_str(), s.rootDn().c_str(),
                                           s.rootPassword().c_str(), request);
    // The directory holds just the suffix entry, so a full search gives exactly 1. The count is
    // taken only when the search did not fail.
    return !state.failed && ldap_count_entries(state.connection.get(), state.result.get()) == 1;
  }
};

TEST_F(DirectoryUrlTest, OpensEachFormOfServerText) {
  const auto &s = directory->server();
  const std::string port = std::to_string(s.port());
  const std::string tlsPort = std::to_string(s.tlsPort());
  struct Case {
    const char *what;
    std::string server, port;
    bool searches;
  };
  const Case cases[] = {
      {"a host name and the port", "127.0.0.1", port, true},
      {"ldaps with a trusted certificate", s.tlsUrl(), "", true},
      {"ldaps without a port takes the Port attribute", "ldaps://127.0.0.1/", tlsPort, true},
      {"a port in the URL wins over the Port attribute", s.tlsUrl(), "1", true},
      {"ldap:// without a port takes the Port attribute", "ldap://127.0.0.1", port, true},
      {"ldaps to the plain port fails its handshake", "ldaps://127.0.0.1/", port, false},
      {"ldap:// without any port goes to 389, where no test server listens", "ldap://127.0.0.1", "",
       false},
      {"a URL libldap refuses", "ldap://127.0.0.1:99999999/", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(searches(c.server, c.port), c.searches);
  }
}

// A port on this host where nothing listens: bound once, then let go.
int deadPort() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves sin_port at 0, which asks the system for a free port. getsockname
  // then writes the chosen one back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  close(listener);
  // The port is stored in network byte order and must be converted before it is written into a URL
  // as decimal text.
  return ntohs(address.sin_port);
}

TEST(UrlListTest, PutsThePortIntoEachItemThatNamesNone) {
  struct Case {
    const char *server;
    int port;
    const char *list;
  };
  const Case cases[] = {
      {"ldap://h", 1389, "ldap://h:1389"},
      {"ldap://h/", 1389, "ldap://h:1389/"},
      {"ldap://h:/", 1389, "ldap://h:1389/"},
      {"ldap://h:/", 0, "ldap://h/"},
      {"ldap://h:2389/", 1389, "ldap://h:2389/"},
      {"ldaps://a ldaps://b:1636", 636, "ldaps://a:636 ldaps://b:1636"},
      {"  ldaps://a\tldap://b/o=x?cn  ", 0, "ldaps://a ldap://b/o=x?cn"},
      {"ldap://[::1]/ ldap://[::1]:2389/", 1389, "ldap://[::1]:1389/ ldap://[::1]:2389/"},
      {"ldapi://%2Frun%2Fslapd.sock/", 1389, "ldapi://%2Frun%2Fslapd.sock/"},
      {"ldap1 ldap://b", 1389, "ldap://ldap1:1389 ldap://b:1389"},
      {"ldap1:2389 ldap://b", 1389, "ldap://ldap1:2389 ldap://b:1389"},
      {"LDAP://h?cn", 1389, "LDAP://h:1389?cn"},
  };
  for (const Case &c : cases) {
    NarrowCopy list(urlListWithPort(c.server, c.port));
    ASSERT_TRUE(list);
    EXPECT_STREQ(list.get(), c.list) << c.server << " with " << c.port;
    // A list made is opened as it is: made once more, it would be the same.
    NarrowCopy again(urlListWithPort(list.get(), 0));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again.get(), c.list) << c.server << " with " << c.port;
  }
}

// The handle's URL as a failure tells it: without the DN, attributes and scope that libldap
// writes behind the host and port.
std::string handleUrl(LDAP *handle) {
  char *url = nullptr;
  if (handle == nullptr || ldap_get_option(handle, LDAP_OPT_URI, &url) != LDAP_OPT_SUCCESS ||
      url == nullptr)
    return "";
  std::string text = url;
  ldap_memfree(url);
  return text.substr(0, text.find('/', text.find("://") + 3));
}

// A lone host name is opened at its port, without the URL that stands for it: libldap must
// give that handle the very URL, which the node tells of a connection that failed.
TEST(UrlListTest, APlainHostNameOpensAsItsUrl) {
  struct Case {
    const char *server;
    bool plain;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"ldap.example.com", true},
      {"ldap-1_a.Example.COM", true},
      {"h", true},
      {"", false},
      {"127.0.0.1 h", false},
      {" h", false},
      {"h:2389", false},
      {"ldap://h", false},
      {"[::1]", false},
      {"h/o=x", false},
      {"h%41", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(isPlainHostName(c.server), c.plain);
    if (!c.plain) continue;
    for (const int port : {0, 389, 1389}) {
      LdapConnection opened = openDirectoryConnection(c.server, port);
      NarrowCopy list(urlListWithPort(c.server, port));
      ASSERT_TRUE(list);
      LdapConnection fromUrl = initializeFromUrl(list.get());
      ASSERT_TRUE(opened);
      ASSERT_TRUE(fromUrl);
      EXPECT_EQ(handleUrl(opened.get()), handleUrl(fromUrl.get())) << port;
    }
  }
}

// libldap tries the items of a list in order: a directory that is down is passed over.
TEST_F(DirectoryUrlTest, FailsOverToTheNextServerOfAList) {
  const auto &s = directory->server();
  const std::string port = std::to_string(s.port());
  const std::string dead = std::to_string(deadPort());
  struct Case {
    const char *what;
    std::string server, port;
    bool searches;
  };
  // In the rows that succeed with a dead first item, that item keeps its own port and the second
  // takes the Port attribute, so the search can only have come from the second.
  const Case cases[] = {
      {"host names", "127.0.0.1:" + dead + " 127.0.0.1", port, true},
      {"URLs", "ldap://127.0.0.1:" + dead + "/ ldap://127.0.0.1/", port, true},
      {"ldaps URLs, the port applied to each", "ldaps://127.0.0.1:" + dead + " ldaps://127.0.0.1",
       std::to_string(s.tlsPort()), true},
      {"an empty port in a URL takes the Port attribute", "ldap://127.0.0.1:/", port, true},
      {"every server down", "ldap://127.0.0.1:" + dead + " ldap://127.0.0.1:" + dead, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(searches(c.server, c.port), c.searches);
  }
}

// The file of trusted certificates holds only the shared server's. That server's tlsUrl() succeeds
// with the same empty port in OpensEachFormOfServerText, so the certificate is what makes the
// difference here.
TEST_F(DirectoryUrlTest, AnUntrustedCertificateFails) {
  testbed::DirectoryServer stranger(tlsDirectory());
  EXPECT_FALSE(searches(stranger.tlsUrl(), ""));
}

}  // namespace
}  // namespace ostrel
