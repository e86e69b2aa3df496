// Directories that misbehave, or send what a careful node must not follow: referrals, a TLS
// handshake that never completes, StartTLS refused. Real slapd where it can show the case,
// the fake directory for what slapd will not do.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testbed/fake_directory.hpp"
#include "testbed/process_resources.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the directory fixture, the fake directory, resources
using host::NodeSettings;
using host::widen;
using Rig = testing::CollectedNode;

const char READER_PASSWORD[] = "reader-secret";

// libldap reads its settings once, at its first call in the process: the one certificate it
// trusts is named here, before any test runs, and put in place once the server has made it.
const std::filesystem::path TRUSTED_CERTIFICATES = [] {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("ostrel-trusted-" + std::to_string(getpid()) + ".pem");
  setenv("LDAPTLS_CACERT", file.c_str(), 1);
  return file;
}();

// A directory with TLS: ldaps:// on a port of its own, StartTLS on the plain one.
support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  DirectoryOptions options = exampleDirectory(READER_PASSWORD);
  options.tls = true;
  return options;
}());

const host::Tree INPUT{u"Root", ELEMENT_TYPE_NAME, std::nullopt, {}};

NodeSettings readerSettingsAt(int port) {
  NodeSettings settings = readerSettings(READER_PASSWORD);
  settings[u"Port"] = widen(std::to_string(port));
  return settings;
}

// The one message's terminal, and the uids of its entries.
struct Outcome {
  std::u16string terminal;
  std::vector<std::u16string> uids;
  std::size_t entries = 0;
};

Outcome send(Rig &rig) {
  std::vector<host::Delivery> deliveries = rig.run(INPUT);
  Outcome outcome;
  if (deliveries.size() != 1) return outcome;
  outcome.terminal = deliveries[0].terminalName;
  if (const host::Tree *results = testing::at(deliveries[0].message, {u"Results"})) {
    for (const host::Tree *entry : testing::entries(*results)) {
      ++outcome.entries;
      auto values = testing::entryValues(*entry);
      if (!values[u"uid"].empty()) outcome.uids.push_back(values[u"uid"][0]);
    }
  }
  return outcome;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class MisbehavingDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::copy_file(directory->server().certificateFile(), TRUSTED_CERTIFICATES,
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() { std::filesystem::remove(TRUSTED_CERTIFICATES); }

  void SetUp() override { descriptors_ = openDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(openDescriptorCount(), descriptors_) << "a descriptor was left open";
  }

  std::size_t descriptors_ = 0;
};

// A referral object in the searched subtree names a host that records every connection: the
// node never goes there. Over the object, the search gives the real entries only; below it,
// the server's referral is a failed search. No time bound is set, and none is needed.
TEST_F(MisbehavingDirectory, AReferralInTheDirectoryIsNotFollowed) {
  FakeDirectory referred{FakeScript(Behaviour::Answer)};
  DirectoryOptions options = exampleDirectory(READER_PASSWORD);
  options.ldif +=
      "\ndn: ou=elsewhere,ou=people,dc=example,dc=com\nobjectClass: referral\n"
      "objectClass: extensibleObject\nou: elsewhere\nref: ldap://127.0.0.1:" +
      std::to_string(referred.port()) + "/ou=elsewhere,ou=people,dc=example,dc=com\n";
  DirectoryServer withReferral(options);

  struct Case {
    const char *what;
    std::u16string base, filter;
    std::u16string terminal;
    std::vector<std::u16string> uids;
  };
  const Case cases[] = {
      {"a subtree search over the referral", widen(PEOPLE), u"(uid=jdoe)", u"out", {u"jdoe"}},
      {"a search based below the referral",
       u"uid=x,ou=elsewhere,ou=people,dc=example,dc=com",
       u"(objectClass=*)",
       u"failure",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeSettings settings = readerSettingsAt(withReferral.port());
    settings[u"Searchbase"] = c.base;
    settings[u"Filter"] = c.filter;
    Rig rig(settings);
    auto start = std::chrono::steady_clock::now();
    Outcome outcome = send(rig);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(outcome.uids, c.uids);
    std::printf("%s: on \"%s\" after %.3f s\n", c.what, c.terminal == u"out" ? "out" : "failure",
                took.count());
  }
  EXPECT_EQ(referred.accepted(), 0u) << "the node followed the referral";
}

// The fake's references point at a host that accepts and never answers; its search's end can
// carry a referral too. Neither is followed, and no foreign entry appears.
TEST_F(MisbehavingDirectory, AReferenceOrAReferralInTheResultIsNotFollowed) {
  FakeScript silentScript(Behaviour::AcceptAndHang);
  silentScript.watchdog = std::chrono::seconds(10);
  FakeDirectory silent(silentScript);
  const std::string elsewhere =
      "ldap://127.0.0.1:" + std::to_string(silent.port()) + "/dc=example,dc=com";
  const FakeEntry own{"uid=own,dc=example,dc=com", {{"uid", {"own"}}}};

  struct Case {
    const char *what;
    std::vector<std::string> references, referral;
    int searchResult;
    std::u16string terminal;
    std::vector<std::u16string> uids;
  };
  const Case cases[] = {
      {"a search reference beside the entry", {elsewhere}, {}, 0, u"out", {u"own"}},
      {"a search that ends in a referral", {}, {elsewhere}, 10, u"failure", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script(Behaviour::Answer);
    script.entries = {own};
    script.references = c.references;
    script.referral = c.referral;
    script.searchResult = c.searchResult;
    FakeDirectory server(script);
    Rig rig(readerSettingsAt(server.port()));
    Outcome outcome = send(rig);
    EXPECT_EQ(outcome.terminal, c.terminal);
    EXPECT_EQ(outcome.uids, c.uids);
  }
  EXPECT_EQ(silent.accepted(), 0u) << "the node followed a reference";
  EXPECT_FALSE(silent.watchdogFired());
}

// ldaps:// to a listener that accepts and never completes the handshake: the node's time-out
// ends the wait, and the thread sleeps through it instead of spinning. A listener that drips
// the handshake renews libldap's wait with every byte, so the bound holds for each step, not
// for the whole handshake: there only the lack of spinning is checked, and the fake ends it.
TEST_F(MisbehavingDirectory, ATlsHandshakeThatNeverCompletesIsBoundedWithoutSpinning) {
  struct Case {
    const char *what;
    Behaviour behaviour;
    bool boundHolds;
  };
  const Case cases[] = {
      {"never answers the handshake", Behaviour::AcceptAndHang, true},
      {"drips the handshake a byte each 100 ms", Behaviour::DripHandshake, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script(c.behaviour);
    script.watchdog = std::chrono::seconds(c.boundHolds ? 20 : 5);
    script.dripInterval = std::chrono::milliseconds(100);
    FakeDirectory silent(script);
    NodeSettings settings = readerSettingsAt(0);
    settings[u"Server"] = widen("ldaps://127.0.0.1:" + std::to_string(silent.port()));
    settings[u"Timeout"] = u"2";
    Rig rig(settings);
    const double cpuBefore = processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(rig).terminal, u"failure");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = processCpuSeconds() - cpuBefore;
    if (c.boundHolds) {
      EXPECT_FALSE(silent.watchdogFired()) << "the time-out did not end the handshake";
    }
    // A spinning wait burns the whole wait in CPU time; a sleeping one next to nothing.
    EXPECT_LT(cpu, 1.0) << "the wait spun";
    std::printf("ldaps, %s: on \"failure\" after %.2f s%s, %.3f s of CPU\n", c.what, took.count(),
                silent.watchdogFired() ? " (ended by the server)" : "", cpu);
  }
}

// The bound connect that a time-out brings changes nothing for a server that answers.
TEST_F(MisbehavingDirectory, ATimeoutLeavesAnsweringServersServed) {
  const std::string plain = "ldap://127.0.0.1:" + std::to_string(directory->server().port());
  for (const std::string &server : {plain, directory->server().tlsUrl()}) {
    for (const char *startTls : {"0", "1"}) {
      SCOPED_TRACE(server + ", StartTLS=" + startTls);
      NodeSettings settings = readerSettingsAt(0);
      settings[u"Server"] = widen(server);
      settings[u"Filter"] = u"(uid=jdoe)";
      settings[u"Timeout"] = u"2";
      settings[u"StartTLS"] = widen(startTls);
      Rig rig(settings);
      EXPECT_EQ(send(rig).uids, std::vector<std::u16string>{u"jdoe"});
    }
  }
}

// Under the node's time-out, each dead first server of a list costs at most one bound, and
// the second serves: as host names and as ldaps:// URLs, with and without kept
// connections. A list of dead servers only goes to "failure".
TEST_F(MisbehavingDirectory, AListFailsOverPastEachDeadServerWithinTheTimeout) {
  DeadServers dead;
  const int plain = directory->server().port();
  const int tls = directory->server().tlsPort();
  struct List {
    const char *what;
    std::string (*server)(int deadPort, int plainPort, int tlsPort);
  };
  const List lists[] = {
      {"host names",
       [](int d, int p, int) {
         return "127.0.0.1:" + std::to_string(d) + " 127.0.0.1:" + std::to_string(p);
       }},
      {"ldaps URLs",
       [](int d, int, int t) {
         return "ldaps://127.0.0.1:" + std::to_string(d) +
                " ldaps://127.0.0.1:" + std::to_string(t);
       }},
  };
  for (const List &list : lists) {
    for (const DeadServers::Dead &first : dead.all()) {
      for (const char *keep : {"0", "1"}) {
        SCOPED_TRACE(std::string(list.what) + ", first server " + first.kind +
                     ", KeepConnections=" + keep);
        NodeSettings settings = readerSettingsAt(0);
        settings[u"Server"] = widen(list.server(first.port, plain, tls));
        settings[u"Filter"] = u"(uid=jdoe)";
        settings[u"Timeout"] = u"1";
        settings[u"KeepConnections"] = widen(keep);
        Rig rig(settings);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send(rig).uids, std::vector<std::u16string>{u"jdoe"});
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s, first %s, KeepConnections=%s: served by the second after %.2f s\n",
                    list.what, first.kind, keep, took.count());
        if (std::string(keep) == "1") {
          EXPECT_EQ(send(rig).uids, std::vector<std::u16string>{u"jdoe"}) << "on the kept one";
          settings[u"KeepConnections"] = u"0";  // closes what was kept
          rig.configure(settings);
          send(rig);
        }
      }
    }
  }
  std::string allDead;
  for (const DeadServers::Dead &first : dead.all())
    allDead += "ldap://127.0.0.1:" + std::to_string(first.port) + " ";
  NodeSettings settings = readerSettingsAt(0);
  settings[u"Server"] = widen(allDead);
  settings[u"Timeout"] = u"1";
  Rig rig(settings);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send(rig).terminal, u"failure");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("four dead servers: on \"failure\" after %.2f s\n", took.count());
  EXPECT_FALSE(dead.watchdogFired()) << "a dead server held the node past its bound";
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One entry whose one value is 200 MB: libldap would read the whole protocol message before
// the node counts a byte of it, so MaxResultBytes also bounds each message on the wire.
TEST_F(MisbehavingDirectory, MaxResultBytesRefusesOneHugeMessageAsItsLengthArrives) {
  constexpr unsigned long long VALUE_BYTES = 200ull << 20;
  FakeScript script(Behaviour::HugeValue);
  script.hugeValueBytes = VALUE_BYTES;
  FakeDirectory huge(script);
  NodeSettings settings = readerSettingsAt(huge.port());
  settings[u"MaxResultBytes"] = u"1000000";
  Rig rig(settings);
  const long peakBefore = peakResidentKiB();
  EXPECT_EQ(send(rig).terminal, u"failure");
  const long grew = peakResidentKiB() - peakBefore;
  std::printf("a 200 MiB value with MaxResultBytes 1,000,000: peak resident memory +%ld KiB\n",
              grew);
  EXPECT_LT(grew, 50L * 1024) << "the message was held";
}

// A small result is held as it arrives, a large one recorded, each of libldap's messages freed
// at once: an entry that the client library cannot decode in the middle of a result still
// fails the whole message, whatever came before it, on a connection of its own, a kept one, or
// with answers kept; in a large result, so too before the node starts recording and after.
// The same result without that entry arrives whole.
TEST_F(MisbehavingDirectory, AnUndecodableEntryInTheMiddleFailsTheWholeMessage) {
  struct Case {
    const char *what;
    const char16_t *attribute;
    const char16_t *value;
  };
  const Case cases[] = {
      {"a connection per message", u"KeepConnections", u"0"},
      {"a kept connection", u"KeepConnections", u"2"},
      {"answers kept", u"CacheSeconds", u"60"},
  };
  // Far more than the few dozen entries that the node holds before it records a result.
  for (const int size : {5, 200}) {
    std::vector<FakeEntry> entries;
    std::vector<std::u16string> uids;
    for (int i = 0; i < size; ++i) {
      const std::string uid = "u" + std::to_string(i);
      entries.push_back({"uid=" + uid + ",ou=people,dc=example,dc=com", {{"uid", {uid}}}});
      uids.push_back(widen(uid));
    }
    for (const Case &c : cases) {
      for (const int undecodable : {-1, 2, size - 2}) {
        SCOPED_TRACE(
            std::string(c.what) + ", " + std::to_string(size) + " entries" +
            (undecodable < 0 ? ", all sound" : ", undecodable at " + std::to_string(undecodable)));
        FakeScript script(Behaviour::Answer);
        script.entries = entries;
        script.undecodableEntry = undecodable;
        FakeDirectory server(script);
        NodeSettings settings = readerSettingsAt(server.port());
        settings[c.attribute] = c.value;
        Rig rig(settings);
#if defined(__SANITIZE_ADDRESS__)
        // libldap 2.5 loses the search request of a connection that brought a message it
        // cannot decode (as a plain libldap program does, with the classic synchronous search
        // too).
        std::optional<__lsan::ScopedDisabler> libldapOwn;
        if (undecodable >= 0) libldapOwn.emplace();
#endif
        const Outcome outcome = send(rig);
        EXPECT_EQ(outcome.terminal, undecodable < 0 ? u"out" : u"failure");
        EXPECT_EQ(outcome.uids, undecodable < 0 ? uids : std::vector<std::u16string>{});
        EXPECT_EQ(outcome.entries, undecodable < 0 ? uids.size() : 0u);
        settings[u"KeepConnections"] = u"0";  // closes what was kept
        rig.configure(settings);
        send(rig);
      }
    }
  }
}

// The node's own bounds on a result: a result within them arrives whole, read part by part
// as it came; one beyond them is a failed search, whether the server stopped at the size
// limit it was asked for or the node's count did.
TEST_F(MisbehavingDirectory, TheNodesBoundsPassAResultWithinThemAndFailOneBeyond) {
  struct Case {
    const char *sizeLimit, *maxBytes;
    std::u16string terminal;
    std::size_t entries;
  };
  const Case cases[] = {
      {"100", "0", u"out", LOAD_USERS},         {"99", "0", u"failure", 0},
      {"0", "10000000", u"out", LOAD_USERS},    {"0", "2000", u"failure", 0},
      {"1000", "10000000", u"out", LOAD_USERS},
  };
  for (const Case &c : cases) {
    for (const char *keep : {"0", "1"}) {
      SCOPED_TRACE(std::string("SizeLimit=") + c.sizeLimit + ", MaxResultBytes=" + c.maxBytes +
                   ", KeepConnections=" + keep);
      NodeSettings settings = readerSettingsAt(directory->server().port());
      settings[u"Filter"] = u"(uid=user*)";
      settings[u"SizeLimit"] = widen(c.sizeLimit);
      settings[u"MaxResultBytes"] = widen(c.maxBytes);
      settings[u"KeepConnections"] = widen(keep);
      Rig rig(settings);
      for (int message = 0; message < 2; ++message) {
        Outcome outcome = send(rig);
        EXPECT_EQ(outcome.terminal, c.terminal);
        EXPECT_EQ(outcome.entries, c.entries);
      }
      settings[u"KeepConnections"] = u"0";
      rig.configure(settings);
      send(rig);
    }
  }
}

// A server that sends entries without end, the size limit it was asked for ignored: the
// node's count or its byte bound stops the search, and the memory it took is printed.
TEST_F(MisbehavingDirectory, AResultWithoutEndStopsAtTheNodesBound) {
  struct Case {
    const char *what, *sizeLimit, *maxBytes;
  };
  const Case cases[] = {
      {"SizeLimit=1000", "1000", "0"},
      {"MaxResultBytes=10000000", "0", "10000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeScript script(Behaviour::EndlessEntries);
    script.watchdog = std::chrono::seconds(30);
    FakeDirectory endless(script);
    NodeSettings settings = readerSettingsAt(endless.port());
    settings[u"SizeLimit"] = widen(c.sizeLimit);
    settings[u"MaxResultBytes"] = widen(c.maxBytes);
    Rig rig(settings);
    const std::size_t residentBefore = residentBytes();
    auto start = std::chrono::steady_clock::now();
    Outcome outcome = send(rig);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.terminal, u"failure");
    EXPECT_EQ(outcome.entries, 0u);
    EXPECT_FALSE(endless.watchdogFired()) << "the node's bound did not stop the result";
    std::printf(
        "entries without end, %s: on \"failure\" after %.2f s, %lu entries sent, resident "
        "memory %+.1f MiB\n",
        c.what, took.count(), endless.entriesSent(),
        (static_cast<double>(residentBytes()) - static_cast<double>(residentBefore)) / 1048576);
  }
}

// StartTLS before the bind: served where the server has TLS, and where it has not the
// password is never sent.
TEST_F(MisbehavingDirectory, StartTlsProtectsTheBindOrTheMessageFails) {
  FakeDirectory refusing{FakeScript(Behaviour::Answer)};
  DirectoryServer withoutTls(exampleDirectory(READER_PASSWORD));
  DirectoryOptions strangerOptions = exampleDirectory(READER_PASSWORD);
  strangerOptions.tls = true;  // a certificate of its own, which nothing trusts
  DirectoryServer stranger(strangerOptions);
  struct Case {
    const char *what;
    std::string server;
    int port;
    std::u16string terminal;
  };
  const Case cases[] = {
      {"slapd with TLS, host name", "127.0.0.1", directory->server().port(), u"out"},
      {"slapd with TLS, ldap:// URL", "ldap://127.0.0.1", directory->server().port(), u"out"},
      {"ldaps:// has TLS already", directory->server().tlsUrl(), 0, u"out"},
      {"slapd without TLS", "127.0.0.1", withoutTls.port(), u"failure"},
      {"slapd with a certificate not trusted", "127.0.0.1", stranger.port(), u"failure"},
      {"a server that refuses StartTLS", "127.0.0.1", refusing.port(), u"failure"},
  };
  for (const Case &c : cases) {
    for (const char *keep : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.what) + ", KeepConnections=" + keep);
      NodeSettings settings = readerSettingsAt(c.port);
      settings[u"Server"] = widen(c.server);
      settings[u"Filter"] = u"(uid=jdoe)";
      settings[u"StartTLS"] = u"1";
      settings[u"KeepConnections"] = widen(keep);
      Rig rig(settings);
      Outcome outcome = send(rig);
      EXPECT_EQ(outcome.terminal, c.terminal);
      if (c.terminal == u"out") {
        EXPECT_EQ(outcome.uids, std::vector<std::u16string>{u"jdoe"});
      }
      settings[u"KeepConnections"] = u"0";
      rig.configure(settings);
      send(rig);
    }
  }
  EXPECT_GT(refusing.accepted(), 0u);
  EXPECT_EQ(refusing.bindsReceived(), 0u) << "the password went out without TLS";
}

}  // namespace
}  // namespace ostrel::reliability
