// Binds without a password: SASL EXTERNAL with a client certificate made for the run (over
// StartTLS and ldaps), and over ldapi:// with the process's own credentials, against a slapd
// that maps each identity to an entry and lets only those read a subtree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testbed/process_resources.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"
#include "tests/support/tls_context_record.hpp"

namespace ostrel::testing {
namespace {

// Starts a slapd whose rules turn a certificate's subject, or the process's own user and group
// over the socket, into an entry, then searches through the node with the EXTERNAL method and
// checks who could read. The two client identities are made once for the suite and shared by its
// tests. Connections and TLS contexts are kept in running records, so tests compare the state
// before and after a step. A test's node is gone by TearDown, which expects no live connection and
// no further descriptor.
const char SECRET[] = "ou=secret,dc=example,dc=com";

support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  testbed::DirectoryOptions options;
  options.tls = true;
  options.clientCertificates = true;
  options.ldapi = true;
  // Parents come before their children, since slapd refuses an entry whose parent is not there
  // yet. The subtree under ou=secret holds two entries, the unit and cn=vault, which is the count
  // a successful search returns below.
  options.ldif = testbed::suffixEntryLdif(options.suffix) + R"(
dn: ou=services,dc=example,dc=com
objectClass: organizationalUnit
ou: services

dn: uid=reader-a,ou=services,dc=example,dc=com
objectClass: account
uid: reader-a

dn: uid=reader-b,ou=services,dc=example,dc=com
objectClass: account
uid: reader-b

dn: uid=local,ou=services,dc=example,dc=com
objectClass: account
uid: local

dn: ou=secret,dc=example,dc=com
objectClass: organizationalUnit
ou: secret

dn: cn=vault,ou=secret,dc=example,dc=com
objectClass: organizationalRole
cn: vault
)";
  // A certificate's subject names its entry; this process's user, over the socket, is "local".
  options.globalLines = {
      R"(authz-regexp "^cn=([^,]+),o=ostrel test$" "uid=$1,ou=services,dc=example,dc=com")",
      "authz-regexp \"^gidnumber=" + std::to_string(getgid()) +
          "[+]uidnumber=" + std::to_string(getuid()) +
          ",cn=peercred,cn=external,cn=auth$\" \"uid=local,ou=services,dc=example,dc=com\""};
  // Order matters: slapd stops at the first `access to` that matches, so the rule for the subtree
  // must stand before the one that lets everyone read. In the subtree, reader-b and an anonymous
  // client fall to `by * none`; elsewhere reader-b reads like everyone.
  options.databaseLines = {
      "access to dn.subtree=\"ou=secret,dc=example,dc=com\""
      " by dn.exact=\"uid=reader-a,ou=services,dc=example,dc=com\" read"
      " by dn.exact=\"uid=local,ou=services,dc=example,dc=com\" read by * none",
      "access to * by * read"};
  return options;
}());

const Tree INPUT = element(u"Root");

SentMessage send(CollectedNode &node) { return sendOne(node, INPUT); }

class CertificateBind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The name has to be the uid of an entry: authz-regexp copies the subject's cn into the uid,
    // so reader-a becomes uid=reader-a,ou=services,dc=example,dc=com.
    readerA = new testbed::DirectoryServer::ClientIdentity(
        directory->server().makeClientCertificate("reader-a"));
    readerB = new testbed::DirectoryServer::ClientIdentity(
        directory->server().makeClientCertificate("reader-b"));
  }
  static void TearDownTestSuite() {
    delete readerA;
    delete readerB;
  }

  // Counted after the suite's certificates are made, so that work does not show up as a difference
  // in a test.
  void SetUp() override { descriptors_ = testbed::openDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(ldapConnectionCount().live(), 0u) << "a connection was left open";
    EXPECT_EQ(testbed::openDescriptorCount(), descriptors_) << "a descriptor was left open";
  }

  // EXTERNAL over `server`, as `identity` (none: no certificate).
  static host::NodeSettings externalSettings(
      const std::string &server, bool startTls,
      const testbed::DirectoryServer::ClientIdentity *identity) {
    host::NodeSettings settings = {
        {u"Server", widen(server)},
        {u"Searchbase", widen(SECRET)},
        {u"Filter", u"(objectClass=*)"},
        {u"SearchResultsRoot", u"Root.Results"},
        {u"Timeout", u"10"},
        {u"BindMethod", u"EXTERNAL"},
        {u"StartTLS", startTls ? u"1" : u""},
        {u"CACertificates", widen(directory->server().certificateFile().string())}};
    // Without an identity the two settings are left out altogether, not set to empty; over ldapi
    // the bind then rests on the socket's credentials.
    if (identity != nullptr) {
      settings[u"ClientCertificate"] = widen(identity->certificate.string());
      settings[u"ClientKey"] = widen(identity->key.string());
    }
    return settings;
  }

  static testbed::DirectoryServer::ClientIdentity *readerA;
  static testbed::DirectoryServer::ClientIdentity *readerB;
  std::size_t descriptors_ = 0;
};
testbed::DirectoryServer::ClientIdentity *CertificateBind::readerA = nullptr;
testbed::DirectoryServer::ClientIdentity *CertificateBind::readerB = nullptr;

TEST_F(CertificateBind, ExternalBindsAsTheCertificatesEntry) {
  const testbed::DirectoryServer &server = directory->server();
  // Files that are named but not there, a different case from a null identity, where the settings
  // are absent.
  const testbed::DirectoryServer::ClientIdentity missing{"/nonexistent/client.crt",
                                                         "/nonexistent/client.key"};
  struct Case {
    const char *what;
    std::string url;
    bool startTls;
    const testbed::DirectoryServer::ClientIdentity *identity;
    std::u16string terminal;
    // reader-b's certificate is accepted and its bind succeeds, as the last test shows with
    // another search base; here it is the access rule that makes its search fail.
    std::size_t entries;
  } cases[] = {
      {"StartTLS, the reader's certificate", server.url(), true, readerA, u"out", 2},
      {"ldaps, the reader's certificate", server.tlsUrl(), false, readerA, u"out", 2},
      {"ldaps, a certificate whose entry may not read the subtree", server.tlsUrl(), false, readerB,
       u"failure", 0},
      {"StartTLS without a certificate", server.url(), true, nullptr, u"failure", 0},
      {"ldaps, certificate files that are not there", server.tlsUrl(), false, &missing, u"failure",
       0},
      {"ldapi, the process's own credentials", server.ldapiUrl(), false, nullptr, u"out", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CollectedNode node(externalSettings(c.url, c.startTls, c.identity));
    SentMessage outcome = send(node);
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(outcome.entries.size(), c.entries);
  }
}

// The identity is part of what a kept connection was made with: another certificate gets a
// connection of its own, and is not served by the first one's bind.
TEST_F(CertificateBind, EachIdentityHasItsOwnKeptConnection) {
  host::NodeSettings settings = externalSettings(directory->server().tlsUrl(), false, readerA);
  settings[u"KeepConnections"] = u"2";
  CollectedNode node(settings);
  const std::size_t opened = ldapConnectionCount().opened;
  struct Step {
    const testbed::DirectoryServer::ClientIdentity *identity;
    std::u16string terminal;
    // Counted from the start, not per step: the second message reuses the first connection,
    // reader-b opens the second and is refused the subtree, and the return to reader-a opens a
    // third instead of taking up the first again.
    std::size_t connectionsOpened;
  } steps[] = {
      {readerA, u"out", 1}, {readerA, u"out", 1}, {readerB, u"failure", 2}, {readerA, u"out", 3}};
  for (const Step &step : steps) {
    settings[u"ClientCertificate"] = widen(step.identity->certificate.string());
    settings[u"ClientKey"] = widen(step.identity->key.string());
    node.configure(settings);
    EXPECT_EQ(send(node).terminal, step.terminal);
    EXPECT_EQ(ldapConnectionCount().opened - opened, step.connectionsOpened);
  }
  settings[u"KeepConnections"] = u"";
  node.configure(settings);
  EXPECT_EQ(send(node).terminal, u"out");
}

// Without kept connections every message opens a connection, yet the files are read into one
// TLS context per identity: the first connection makes it, the others are handed it. A new
// certificate makes a new context, which its connections then share.
TEST_F(CertificateBind, TheConnectionsOfANodeShareOneContextPerIdentity) {
  host::NodeSettings settings = externalSettings(directory->server().tlsUrl(), false, readerA);
  // A base both identities may read: under ou=secret the messages of reader-b would fail.
  settings[u"Searchbase"] = u"ou=services,dc=example,dc=com";
  CollectedNode node(settings);
  const TlsContextRecord before = tlsContextRecord();
  std::vector<const void *> contexts;
  for (const testbed::DirectoryServer::ClientIdentity *identity : {readerA, readerB}) {
    SCOPED_TRACE(identity->certificate.string());
    settings[u"ClientCertificate"] = widen(identity->certificate.string());
    settings[u"ClientKey"] = widen(identity->key.string());
    node.configure(settings);
    // Taken after configure(), so the context counted below is the one made while the messages are
    // sent.
    const TlsContextRecord start = tlsContextRecord();
    for (int message = 0; message < 3; ++message) EXPECT_EQ(send(node).terminal, u"out");
    const TlsContextRecord end = tlsContextRecord();
    EXPECT_EQ(end.made - start.made, 1u) << "the files read once";
    ASSERT_EQ(end.kept.size() - start.kept.size(), 1u);
    const void *made = end.kept.back();
    // `handed` grows as connections are given an existing context, so the tail past the earlier
    // size belongs to this identity. Three messages give one context made and two handings-out.
    const std::vector<const void *> handed(end.handed.begin() + start.handed.size(),
                                           end.handed.end());
    EXPECT_EQ(handed, std::vector<const void *>(2, made)) << "the later connections share it";
    contexts.push_back(made);
  }
  EXPECT_NE(contexts[0], contexts[1]) << "two certificates, two contexts";
  // `before` was taken ahead of both configure() calls in the loop, so this total would also show
  // a context made while configuring.
  EXPECT_EQ(tlsContextRecord().made - before.made, 2u);
}

}  // namespace
}  // namespace ostrel::testing
