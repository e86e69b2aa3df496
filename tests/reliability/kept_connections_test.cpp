// Kept connections, the node's own time-out and failover, through the loaded module against
// real slapd servers (and fake ones that hang or reset): what is opened, bound, reused and
// closed, and where each message goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ldap.h>

#include "testbed/fake_directory.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the directory fixture and the fake directory
using host::NodeSettings;
using host::widen;
using Rig = testing::CollectedNode;

using testing::LdapConnectionCount;
using testing::ldapConnectionCount;

const char READER_PASSWORD[] = "reader-secret";
// A second reader whose entry holds two passwords, either of which binds.
const char TWIN_DN[] = "uid=twin,ou=people,dc=example,dc=com";

testbed::DirectoryOptions directoryOptions() {
  testbed::DirectoryOptions options = exampleDirectory(READER_PASSWORD);
  options.ldif +=
      "\ndn: uid=twin,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
      "uid: twin\ncn: Twin\nsn: Twin\nuserPassword: one\nuserPassword: two\n";
  return options;
}

const host::Tree INPUT{u"Root", ELEMENT_TYPE_NAME, std::nullopt, {}};

// What the counters moved by since the last look.
class Counts {
 public:
  Counts() : last_(ldapConnectionCount()) {}
  LdapConnectionCount step() {
    LdapConnectionCount now = ldapConnectionCount();
    LdapConnectionCount moved{now.opened - last_.opened, now.unbound - last_.unbound,
                              now.bound - last_.bound};
    last_ = now;
    return moved;
  }

 private:
  LdapConnectionCount last_;
};

std::string describe(const LdapConnectionCount &c) {
  return std::to_string(c.opened) + " opened, " + std::to_string(c.bound) + " bound, " +
         std::to_string(c.unbound) + " unbound";
}

class KeptConnections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { directory_ = new DirectoryServer(directoryOptions()); }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  void SetUp() override { liveBefore_ = ldapConnectionCount().live(); }
  // Every test leaves its node keeping nothing: the connections it kept are closed by the
  // first message after KeepConnections went back to 0.
  void TearDown() override {
    EXPECT_EQ(ldapConnectionCount().live(), liveBefore_) << "a connection was left open";
  }

  static NodeSettings settingsFor(const DirectoryServer &server, const char *keep) {
    NodeSettings settings = readerSettings(READER_PASSWORD);
    settings[u"Port"] = widen(std::to_string(server.port()));
    settings[u"Filter"] = u"(uid=jdoe)";
    settings[u"KeepConnections"] = widen(keep);
    return settings;
  }

  // Evaluates one message and tells where it went.
  static std::u16string send(Rig &rig) {
    rig.node().evaluate(INPUT);
    std::vector<host::Delivery> deliveries = rig.takeDeliveries();
    if (deliveries.size() != 1) return u"(" + widen(std::to_string(deliveries.size())) + u")";
    return deliveries[0].terminalName;
  }

  // Closes what the node kept: one message with KeepConnections back at 0.
  static void stopKeeping(Rig &rig, NodeSettings settings) {
    settings[u"KeepConnections"] = u"0";
    rig.configure(settings);
    send(rig);
  }

  static DirectoryServer *directory_;
  std::size_t liveBefore_ = 0;
};

DirectoryServer *KeptConnections::directory_ = nullptr;

TEST_F(KeptConnections, OneConnectionServesEveryMessageOfAThread) {
  struct Case {
    const char *keep;
    std::size_t opened, bound;
  };
  for (const Case &c : {Case{"0", 100, 100}, Case{"1", 1, 1}, Case{"3", 1, 1}}) {
    SCOPED_TRACE(std::string("KeepConnections=") + c.keep);
    NodeSettings settings = settingsFor(*directory_, c.keep);
    Rig rig(settings);
    Counts counts;
    std::size_t served = 0;
    for (int i = 0; i < 100; ++i) served += send(rig) == u"out";
    EXPECT_EQ(served, 100u);
    LdapConnectionCount moved = counts.step();
    EXPECT_EQ(moved.opened, c.opened) << describe(moved);
    EXPECT_EQ(moved.bound, c.bound) << describe(moved);
    EXPECT_EQ(moved.opened - moved.unbound, c.opened == 1 ? 1u : 0u) << describe(moved);
    stopKeeping(rig, settings);
    EXPECT_EQ(counts.step().unbound, c.opened == 1 ? 2u : 1u) << "the kept one was not closed";
  }
}

TEST_F(KeptConnections, ChangedSettingsOpenANewConnectionAndCloseTheKeptOne) {
  NodeSettings twin = settingsFor(*directory_, "1");
  twin[u"BindDN"] = widen(TWIN_DN);
  twin[u"Password"] = u"one";
  struct Case {
    const char *what;
    std::function<void(NodeSettings &)> change;
  };
  const Case cases[] = {
      {"BindDN",
       [](NodeSettings &s) { s[u"BindDN"] = widen(READER_DN), s[u"Password"] = u"reader-secret"; }},
      {"Password", [](NodeSettings &s) { s[u"Password"] = u"two"; }},
      {"Server", [](NodeSettings &s) { s[u"Server"] = u"ldap://127.0.0.1"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(twin);
    EXPECT_EQ(send(rig), u"out");
    NodeSettings changed = twin;
    c.change(changed);
    rig.configure(changed);
    Counts counts;
    EXPECT_EQ(send(rig), u"out");
    EXPECT_EQ(send(rig), u"out");
    LdapConnectionCount moved = counts.step();
    EXPECT_EQ(moved.opened, 1u) << describe(moved);
    EXPECT_EQ(moved.bound, 1u) << describe(moved);
    EXPECT_EQ(moved.unbound, 1u) << "the connection of the old settings stayed open";
    stopKeeping(rig, changed);
  }
}

TEST_F(KeptConnections, AConnectionWithAWrongPasswordIsNeverKept) {
  NodeSettings settings = settingsFor(*directory_, "1");
  Rig rig(settings);
  EXPECT_EQ(send(rig), u"out");
  settings[u"Password"] = u"wrong";
  rig.configure(settings);
  Counts counts;
  EXPECT_EQ(send(rig), u"failure");
  EXPECT_EQ(send(rig), u"failure");
  LdapConnectionCount moved = counts.step();
  EXPECT_EQ(moved.opened, 2u) << describe(moved);
  EXPECT_EQ(moved.bound, 2u) << describe(moved);
  EXPECT_EQ(moved.unbound, 3u) << "the good one, then each refused one";
}

// A kept connection that the server dropped costs the message one more try, on a new
// connection, and nothing shows on "failure". A server that stays down is tried afresh by
// every message.
TEST_F(KeptConnections, AConnectionTheServerDroppedIsReplacedForTheSameMessage) {
  DirectoryServer restarting(directoryOptions());
  NodeSettings settings = settingsFor(restarting, "1");
  Rig rig(settings);
  EXPECT_EQ(send(rig), u"out");
  restarting.restart();
  Counts counts;
  EXPECT_EQ(send(rig), u"out");
  LdapConnectionCount moved = counts.step();
  EXPECT_EQ(moved.opened, 1u) << describe(moved);
  EXPECT_EQ(moved.unbound, 1u) << "the broken one is dropped";

  restarting.halt();
  for (int message = 0; message < 2; ++message) {
    SCOPED_TRACE(message);
    EXPECT_EQ(send(rig), u"failure");
    moved = counts.step();
    EXPECT_EQ(moved.opened, 1u) << describe(moved);
    EXPECT_EQ(ldapConnectionCount().live(), liveBefore_)
        << "a connection to the stopped server was kept";
  }
  restarting.restart();
  EXPECT_EQ(send(rig), u"out");
  stopKeeping(rig, settings);
}

// The same with a server that closes every connection once it has answered the search, the
// result read whole or part by part (a SizeLimit reads it as it arrives).
TEST_F(KeptConnections, AConnectionClosedWhileKeptIsReplacedForTheSameMessage) {
  for (const char *sizeLimit : {"0", "1000"}) {
    SCOPED_TRACE(std::string("SizeLimit=") + sizeLimit);
    FakeScript script(Behaviour::CloseAfterSearch);
    script.entries = {{"uid=own,dc=example,dc=com", {{"uid", {"own"}}}}};
    FakeDirectory closing(script);
    NodeSettings settings = baseSettings();
    settings[u"Port"] = widen(std::to_string(closing.port()));
    settings[u"KeepConnections"] = u"1";
    settings[u"SizeLimit"] = widen(sizeLimit);
    Rig rig(settings);
    for (int message = 0; message < 3; ++message) {
      std::vector<host::Delivery> deliveries = rig.run(INPUT);
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0].terminalName, u"out") << message;
      const host::Tree *results = testing::at(deliveries[0].message, {u"Results"});
      ASSERT_NE(results, nullptr);
      EXPECT_EQ(testing::entries(*results).size(), 1u) << "nothing of the broken try is kept";
    }
    EXPECT_EQ(closing.accepted(), 3u);
    stopKeeping(rig, settings);
  }
}

// libldap tries the servers of a list in order. A kept connection to a server that went away
// is replaced by one to the next server that answers.
TEST_F(KeptConnections, AListOfServersFailsOverToTheOneThatAnswers) {
  DirectoryServer first(directoryOptions());
  const std::string firstPort = std::to_string(first.port());
  const std::string secondPort = std::to_string(directory_->port());
  {
    NodeSettings settings = settingsFor(*directory_, "1");
    settings[u"Server"] = widen("127.0.0.1:" + firstPort + " 127.0.0.1:" + secondPort);
    Rig rig(settings);
    EXPECT_EQ(send(rig), u"out");
    first.halt();
    EXPECT_EQ(send(rig), u"out") << "the kept connection to the stopped server was not replaced";
    stopKeeping(rig, settings);
  }
  struct Case {
    const char *what;
    std::string server;
    std::string port;
  };
  const Case cases[] = {
      {"host names", "127.0.0.1:" + firstPort + " 127.0.0.1:" + secondPort, ""},
      {"URLs, the Port in the second", "ldap://127.0.0.1:" + firstPort + "/ ldap://127.0.0.1/",
       secondPort},
  };
  for (const Case &c : cases) {
    for (const char *keep : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.what) + ", KeepConnections=" + keep);
      NodeSettings settings = settingsFor(*directory_, keep);
      settings[u"Server"] = widen(c.server);
      settings[u"Port"] = widen(c.port);
      Rig rig(settings);
      EXPECT_EQ(send(rig), u"out");
      EXPECT_EQ(send(rig), u"out");
      stopKeeping(rig, settings);
    }
  }
}

struct Unbind {
  void operator()(LDAP *handle) const noexcept { ldap_unbind(handle); }
};
using LdapHandle = std::unique_ptr<LDAP, Unbind>;

// The reader's password changed on the directory, as an administrator rotates it.
void changeReaderPassword(const DirectoryServer &server, const char *password) {
  std::ifstream file(server.passwordFile());
  std::string rootPassword((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  while (!rootPassword.empty() && rootPassword.back() == '\n') rootPassword.pop_back();
  LDAP *raw = nullptr;
  ASSERT_EQ(ldap_initialize(&raw, server.url().c_str()), LDAP_SUCCESS);
  LdapHandle admin(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  ASSERT_EQ(ldap_simple_bind_s(raw, server.rootDn().c_str(), rootPassword.c_str()), LDAP_SUCCESS);
  char *values[] = {const_cast<char *>(password), nullptr};
  LDAPMod change{LDAP_MOD_REPLACE, const_cast<char *>("userPassword"), {values}};
  LDAPMod *changes[] = {&change, nullptr};
  ASSERT_EQ(ldap_modify_ext_s(raw, READER_DN, changes, nullptr, nullptr), LDAP_SUCCESS);
}

// A kept connection goes on as it was bound until it is looked at again: once it outlived
// ConnectionLifetime it closes, the new bind is refused, and from then on no message leaves
// on "out" with the old identity.
TEST_F(KeptConnections, APasswordChangedOnTheDirectoryEndsTheOldBindsAtTheirLifetime) {
  DirectoryServer rotating(directoryOptions());
  NodeSettings settings = settingsFor(rotating, "2");
  // Ages are whole seconds on the monotonic clock, so an age of 1 may come a moment after the
  // bind; one of 2 takes at least a whole second, and after two seconds and a bit it has come.
  settings[u"ConnectionLifetime"] = u"2";
  Rig rig(settings);
  EXPECT_EQ(send(rig), u"out");
  changeReaderPassword(rotating, "rotated");
  EXPECT_EQ(send(rig), u"out") << "within its lifetime the kept connection serves";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Counts counts;
  EXPECT_EQ(send(rig), u"failure");
  EXPECT_EQ(send(rig), u"failure");
  LdapConnectionCount moved = counts.step();
  EXPECT_EQ(moved.bound, 2u) << describe(moved);
  EXPECT_EQ(moved.unbound, 3u) << "the old one, then each refused one";
  settings[u"Password"] = u"rotated";
  rig.configure(settings);
  EXPECT_EQ(send(rig), u"out");
  stopKeeping(rig, settings);
}

// A kept connection's age counts from its bind. With a black hole first in the list and
// ConnectionLifetime equal to Timeout, the wait on the black hole is not the connection's: the
// one bound after it serves the next message, which does not pay the black hole again.
TEST_F(KeptConnections, AKeptConnectionsAgeCountsFromItsBind) {
  FakeScript script(Behaviour::NeverAccept);
  script.watchdog = std::chrono::seconds(60);
  FakeDirectory blackHole(script);
  NodeSettings settings = settingsFor(*directory_, "1");
  settings[u"Server"] = widen("127.0.0.1:" + std::to_string(blackHole.port()) +
                              " 127.0.0.1:" + std::to_string(directory_->port()));
  // Ages are whole seconds: 3 leaves the second message two seconds and more to come.
  settings[u"Timeout"] = u"3";
  settings[u"ConnectionLifetime"] = u"3";
  Rig rig(settings);
  Counts counts;
  EXPECT_EQ(send(rig), u"out");
  LdapConnectionCount moved = counts.step();
  EXPECT_EQ(moved.opened, 1u) << describe(moved);
  EXPECT_EQ(send(rig), u"out");
  moved = counts.step();
  EXPECT_EQ(moved.opened, 0u) << "the kept connection was taken as older than it is: "
                              << describe(moved);
  stopKeeping(rig, settings);
}

// A server that sends an entry ahead, under the ID the next request will have: the kept
// connection that holds it is closed when the next message takes it, and a new one serves.
TEST_F(KeptConnections, AnAnswerSentAheadNeverReachesTheNextMessage) {
  FakeScript script(Behaviour::PlantAhead);
  script.entries = {{"uid=own,dc=example,dc=com", {{"uid", {"own"}}}}};
  FakeDirectory planting(script);
  NodeSettings settings = baseSettings();
  settings[u"Port"] = widen(std::to_string(planting.port()));
  settings[u"KeepConnections"] = u"1";
  Rig rig(settings);
  for (int message = 0; message < 3; ++message) {
    SCOPED_TRACE(message);
    std::vector<host::Delivery> deliveries = rig.run(INPUT);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, u"out");
    const host::Tree *results = testing::at(deliveries[0].message, {u"Results"});
    ASSERT_NE(results, nullptr);
    std::vector<std::u16string> uids;
    for (const host::Tree *entry : testing::entries(*results))
      uids.push_back(testing::entryValues(*entry)[u"uid"].at(0));
    EXPECT_EQ(uids, std::vector<std::u16string>{u"own"});
  }
  EXPECT_EQ(planting.accepted(), 3u) << "each message on a connection of its own";
  stopKeeping(rig, settings);
}

struct Hang {
  const char *name;
  Behaviour behaviour;
  std::chrono::milliseconds drip{0};
};

// The node's own bound ends each wait; no process-wide setting is made in this program. The
// watchdog lets a hung client go long after the bound: if it fired, the bound did not hold.
TEST_F(KeptConnections, TheNodesTimeoutEndsEveryWait) {
  const Hang hangs[] = {
      {"accepts, never answers", Behaviour::AcceptAndHang},
      {"never accepts", Behaviour::NeverAccept},
      {"answers the bind, never the search", Behaviour::HangAtSearch},
      // libldap counts the whole result's wait against one bound, however it trickles in.
      {"drips entries and never ends the search", Behaviour::EndlessEntries,
       std::chrono::milliseconds(200)},
  };
  for (const Hang &hang : hangs) {
    for (const char *keep : {"0", "1"}) {
      SCOPED_TRACE(std::string(hang.name) + ", KeepConnections=" + keep);
      FakeScript script(hang.behaviour);
      script.watchdog = std::chrono::seconds(15);
      script.dripInterval = hang.drip;
      FakeDirectory server(script);
      NodeSettings settings = baseSettings();
      settings[u"Port"] = widen(std::to_string(server.port()));
      settings[u"Timeout"] = u"1";
      settings[u"KeepConnections"] = widen(keep);
      Rig rig(settings);
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(send(rig), u"failure");
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(server.watchdogFired()) << "the node's time-out did not end the wait";
      std::printf("%s, KeepConnections=%s: on \"failure\" after %.2f s (Timeout 1 s)\n", hang.name,
                  keep, took.count());
    }
  }
}

}  // namespace
}  // namespace ostrel::reliability
