// Kept answers and failing fast, through the loaded module against a real slapd: the outputs
// are those of a node that searches every time, the searches that the module asks libldap for
// are counted, and the module's clock is moved on where time must pass.
#include <gtest/gtest.h>
#include <ldap.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/example_directory.hpp"
#include "tests/support/answer_clock_shift.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/ldap_search_record.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the directory fixture
using host::NodeSettings;
using host::widen;
using Rig = testing::CollectedNode;

// The directory is built with this password and the nodes bind with it, so the two must agree; a
// test that wants a refused bind changes one side alone.
const char READER_PASSWORD[] = "reader-secret";

// Both counters cover the whole process and are not reset here. A test reads one before and after
// the step it measures and takes the difference, so nothing else may search or connect in between.
std::size_t searches() { return testing::askedSearches().size(); }
std::size_t opened() { return testing::ldapConnectionCount().opened; }

// A message whose filter names no entry.
host::Tree nobodyLookup() {
  host::Tree message = userLookup(0);
  // Overwrites the first child of the message's first child, which holds the filter in a user
  // lookup; the rest of the message keeps the shape that FilterElement expects.
  message.children[0].children[0].value = u"(uid=nobody)";
  return message;
}

// One slapd serves the whole suite, started before its first test and stopped after its last. The
// tests share its data, so a test that halts the directory or changes an entry must start a server
// of its own. Answers are not shared: each test builds its own nodes.
class Cached : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new DirectoryServer(exampleDirectory(READER_PASSWORD));
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  // A node that reads its filter from the message and keeps answers for a minute.
  static NodeSettings settingsFor(const DirectoryServer &server) {
    // Takes the server as a parameter so that a test with its own directory gets the same node
    // settings with another port. Callers then override single entries, CacheSeconds above all.
    NodeSettings settings = readerSettings(READER_PASSWORD);
    settings[u"Port"] = widen(std::to_string(server.port()));
    settings[u"FilterElement"] = u"Root.Query.Filter";
    settings[u"CacheSeconds"] = u"60";
    return settings;
  }
  static NodeSettings settings() { return settingsFor(*directory_); }

  // The searches one evaluation made, and where its message went.
  struct Sent {
    std::size_t searched;
    std::u16string terminal;
  };
  // Runs one message and reports how many searches it added. Anything but exactly one delivery
  // becomes "(none)", which equals neither "out" nor "failure", so a lost or doubled message fails
  // the caller's comparison. Searches of other threads would be counted too, so it suits tests
  // that evaluate one message at a time.
  static Sent send(Rig &rig, const host::Tree &message) {
    std::size_t before = searches();
    std::vector<host::Delivery> deliveries = rig.run(message);
    return {searches() - before, deliveries.size() == 1 ? deliveries[0].terminalName : u"(none)"};
  }

  static DirectoryServer *directory_;
};

DirectoryServer *Cached::directory_ = nullptr;

TEST_F(Cached, TheOutputsAreThoseOfANodeThatSearchesEveryTime) {
  struct Case {
    const char *what;
    NodeSettings options;
  };
  const Case cases[] = {
      {"the defaults", {}},
      {"chosen attributes and the DN", {{u"Attributes", u"uid cn"}, {u"IncludeDN", u"1"}}},
      {"UTF-8 and base64", {{u"TextEncoding", u"UTF-8"}, {u"BinaryValues", u"base64"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeSettings uncachedSettings = settings();
    uncachedSettings[u"CacheSeconds"] = u"0";
    // The options go in before the settings are copied, so the two nodes of a case differ in
    // CacheSeconds alone and any difference in output comes from the cache.
    for (const auto &[name, value] : c.options) uncachedSettings[name] = value;
    NodeSettings cachedSettings = uncachedSettings;
    cachedSettings[u"CacheSeconds"] = u"60";
    Rig uncached(uncachedSettings), cached(cachedSettings);

    std::size_t cachedSearches = 0;
    for (int i = 0; i < 200; ++i) {
      // Alternates between user0 and user1, so the cached node meets two questions in turn, each
      // 100 times.
      const host::Tree message = userLookup(i % 2);
      std::vector<host::Delivery> expected = uncached.run(message);
      // Read after the uncached node has run, so that its search is not charged to the cached
      // node.
      std::size_t before = searches();
      std::vector<host::Delivery> got = cached.run(message);
      cachedSearches += searches() - before;
      ASSERT_EQ(expected.size(), 1u);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].terminalName, u"out");
      ASSERT_EQ(got[0].message, expected[0].message) << host::describe(got[0].message);
    }
    // One search per distinct question at most: 2 for 200 messages. A cache that mixed up the two
    // users would fail the message comparison above instead.
    EXPECT_LE(cachedSearches, 2u);
  }
}

// The host's journal without the handles, which differ from message to message.
std::vector<host::JournalEntry> callsOf(Rig &rig, const host::Tree &message) {
  // Clears what earlier messages left and journals during this one run, so the entries belong to
  // this message alone. Journaling is off again before the entries are copied.
  host::clearJournal();
  host::setJournaling(true);
  rig.run(message);
  host::setJournaling(false);
  std::vector<host::JournalEntry> calls = host::journal();
  for (host::JournalEntry &call : calls) call.handle = nullptr;
  return calls;
}

TEST_F(Cached, AKeptAnswerIsBuiltWithTheHostCallsOfASearchedOne) {
  NodeSettings uncachedSettings = settings();
  uncachedSettings[u"CacheSeconds"] = u"0";
  uncachedSettings[u"IncludeDN"] = u"1";
  NodeSettings cachedSettings = uncachedSettings;
  cachedSettings[u"CacheSeconds"] = u"60";
  Rig uncached(uncachedSettings), cached(cachedSettings);
  const host::Tree message = userLookup(7);
  const std::vector<host::JournalEntry> searched = callsOf(uncached, message);
  // Two empty journals would compare equal, so the comparisons below prove something only if the
  // uncached run recorded calls.
  ASSERT_FALSE(searched.empty());
  // The order of these two runs matters: the first finds an empty cache and fills it, the second
  // is answered from it.
  EXPECT_EQ(callsOf(cached, message), searched) << "the first, searched and kept";
  EXPECT_EQ(callsOf(cached, message), searched) << "the second, from the kept answer";
}

TEST_F(Cached, AnAnswerLivesItsTimeAndNoLonger) {
  struct Case {
    const char *what;
    const char16_t *cacheSeconds, *missSeconds;
    bool found;
    // Seconds by which the clock moves between the two sends. With 0 the second message follows at
    // once, so a new search there shows that the answer was not kept at all, rather than that it
    // expired.
    long long later;
    bool searchedAgain;
  };
  const Case cases[] = {
      {"an answer within its time", u"60", u"0", true, 59, false},
      {"an answer past its time", u"60", u"0", true, 61, true},
      {"an empty answer within CacheMissSeconds", u"60", u"30", false, 29, false},
      {"an empty answer past CacheMissSeconds", u"60", u"30", false, 31, true},
      {"an empty answer without CacheMissSeconds", u"60", u"0", false, 0, true},
      {"an empty answer with CacheMissSeconds alone", u"0", u"30", false, 29, false},
      {"an answer with entries with CacheMissSeconds alone", u"0", u"30", true, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeSettings s = settings();
    s[u"CacheSeconds"] = c.cacheSeconds;
    s[u"CacheMissSeconds"] = c.missSeconds;
    // A new node per case starts with an empty cache, so the first send must search, and the clock
    // shifts of earlier cases do not matter.
    Rig rig(s);
    const host::Tree message = c.found ? userLookup(3) : nobodyLookup();
    EXPECT_EQ(send(rig, message).searched, 1u);
    testing::moveAnswerClock(c.later);
    Sent again = send(rig, message);
    // An answer without entries also leaves on "out": finding nobody is a result, not a failure.
    EXPECT_EQ(again.terminal, u"out");
    EXPECT_EQ(again.searched, c.searchedAgain ? 1u : 0u);
  }
}

TEST_F(Cached, AFailedOrCutShortSearchIsNeverKept) {
  struct Case {
    const char *what;
    NodeSettings options;
  };
  const Case cases[] = {
      {"a failed search", {{u"Searchbase", u"ou=nowhere,dc=example,dc=com"}}},
      // uid=user1 and uid=user10 to uid=user19: eleven entries.
      {"a search stopped at the size limit", {{u"SizeLimit", u"2"}}},
      {"a search given up at MaxResultBytes", {{u"MaxResultBytes", u"100"}}},
  };
  host::Tree message = userLookup(1);
  message.children[0].children[0].value = u"(uid=user1*)";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeSettings s = settings();
    for (const auto &[name, value] : c.options) s[name] = value;
    Rig rig(s);
    // Both rounds send the same message well within CacheSeconds. Had the first outcome been kept,
    // the second round would count 0 searches instead of 1.
    for (int i = 0; i < 2; ++i) {
      Sent sent = send(rig, message);
      EXPECT_EQ(sent.terminal, u"failure");
      EXPECT_EQ(sent.searched, 1u);
    }
  }
}

TEST_F(Cached, TheLeastRecentlyUsedGiveWayBeyondCacheEntries) {
  NodeSettings s = settings();
  s[u"CacheEntries"] = u"10";
  Rig rig(s);
  // Twenty questions with room for ten answers: each is new and must search, and by the end the
  // earliest have had to make room.
  for (int user = 0; user < 20; ++user) ASSERT_EQ(send(rig, userLookup(user)).searched, 1u);
  // user19 is asked before user0, because the search for user0 stores one more answer and so
  // displaces another.
  EXPECT_EQ(send(rig, userLookup(19)).searched, 0u) << "the last asked is kept";
  EXPECT_EQ(send(rig, userLookup(0)).searched, 1u) << "the first asked gave way";
}

TEST_F(Cached, ChangedSettingsAreNeverAnsweredFromTheOldAnswers) {
  struct Case {
    const char *what;
    NodeSettings change;
    std::u16string terminal;
  };
  const Case cases[] = {
      // A wrong password must fail, not be answered from what the right one found.
      {"Password", {{u"Password", u"wrong"}}, u"failure"},
      {"Filter", {{u"Filter", u"(uid=user5)"}}, u"out"},
      {"TextEncoding", {{u"TextEncoding", u"UTF-8"}}, u"out"},
  };
  // A bare root element carries no filter, so the question comes from the settings alone and the
  // same message can be sent before and after the change.
  const host::Tree message = testing::element(u"Root");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeSettings s = settings();
    s[u"FilterElement"] = u"";
    s[u"Filter"] = u"(uid=user4)";
    Rig rig(s);
    ASSERT_EQ(send(rig, message).terminal, u"out");
    // Shows that the answer really is kept before the settings change; otherwise the new search
    // further down would prove nothing.
    ASSERT_EQ(send(rig, message).searched, 0u);
    for (const auto &[name, value] : c.change) s[name] = value;
    rig.configure(s);
    std::size_t before = searches();
    std::vector<host::Delivery> deliveries = rig.run(message);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, c.terminal);
    if (c.terminal == u"out") {
      // A new search is needed even where the filter stayed the same: with another TextEncoding
      // the question is unchanged, yet the old answer must not be used. The count is checked for
      // the cases that end on "out".
      EXPECT_EQ(searches() - before, 1u);
      const host::Tree *results = testing::at(deliveries[0].message, {u"Results"});
      ASSERT_NE(results, nullptr);
      // The Filter case must now find user5; a result with user4 there would be the old answer.
      // The other case that ends on "out" still looks for user4.
      const std::u16string user = c.change.find(u"Filter") != nullptr ? u"user5" : u"user4";
      ASSERT_EQ(testing::entries(*results).size(), 1u);
      EXPECT_EQ(testing::entryValues(*testing::entries(*results)[0])[u"uid"],
                std::vector<std::u16string>{user});
    }
  }
}

// The receivers run on the evaluating thread: each compares what it gets with what it sent.
thread_local const host::Tree *expectedOutput = nullptr;

// Run it in the thread-sanitizer build (-DOSTREL_SANITIZE=thread) to check the locking.
TEST_F(Cached, ConcurrentMessagesOfAQuestionMakeOneSearch) {
  // 8 threads send 50 messages each, 400 in all, about 4 users. The counters are atomic because
  // the receivers run on the worker threads.
  constexpr int THREADS = 8, USERS = 4, MESSAGES = 50;
  Rig rig(settings());
  std::atomic<long> right{0}, wrong{0};
  rig.node().attach(u"out", [&](const host::Delivery &delivery) {
    (expectedOutput != nullptr && delivery.message == *expectedOutput ? right : wrong)++;
  });
  rig.node().attach(u"failure", [&](const host::Delivery &) { wrong++; });
  std::size_t before = searches();
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&, t] {
      for (int m = 0; m < MESSAGES; ++m) {
        // Threads whose numbers differ by 4 ask for the same user at the same step: threads 1 and
        // 5 both begin with user 41. So equal questions are likely to meet while the first is
        // still being searched.
        int user = 40 + (t + m) % USERS;
        host::Tree expected = userLookupResult(user);
        // The pointer refers to a local of this loop pass, so it is set just before the evaluation
        // and cleared right after. A delivery outside that span finds null and counts as wrong.
        expectedOutput = &expected;
        rig.node().evaluate(userLookup(user));
        expectedOutput = nullptr;
        if (m % 10 == 0) host::clearLog();
      }
    });
  }
  // The workers use the node and the counters by reference, so they must be joined before the
  // totals are read and before those objects go out of scope.
  for (std::thread &worker : workers) worker.join();
  host::clearLog();
  // The exact total also catches what `wrong` can't: a message that was never delivered adds to
  // neither counter, and a correct one delivered twice pushes this one past 400.
  EXPECT_EQ(right.load(), THREADS * MESSAGES);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(searches() - before, static_cast<std::size_t>(USERS));
}

// The reader's password on the directory becomes `password`, as an administrator changes it.
void changeReaderPassword(const DirectoryServer &server, const std::string &password) {
  // Binds as the directory's root DN and replaces the attribute. A failed ASSERT leaves this
  // function but not the calling test, which goes on with the old password in place.
  LDAP *raw = nullptr;
  ASSERT_EQ(ldap_initialize(&raw, server.url().c_str()), LDAP_SUCCESS);
  // Takes the handle over once it is known to exist, so that each later early return still unbinds
  // and frees it.
  std::unique_ptr<LDAP, int (*)(LDAP *)> handle(
      raw, [](LDAP *h) { return ldap_unbind_ext_s(h, nullptr, nullptr); });
  // libldap uses protocol version 2 by default, which slapd refuses in a bind unless configured to
  // allow it, so the version must be set before the bind.
  int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval root{server.rootPassword().size(), const_cast<char *>(server.rootPassword().data())};
  ASSERT_EQ(ldap_sasl_bind_s(raw, server.rootDn().c_str(), LDAP_SASL_SIMPLE, &root, nullptr,
                             nullptr, nullptr),
            LDAP_SUCCESS);
  berval value{password.size(), const_cast<char *>(password.data())};
  berval *values[] = {&value, nullptr};
  LDAPMod change{};
  // Replacing drops all the old values, so the old password stops working; adding would leave both
  // valid. LDAP_MOD_BVALUES makes libldap read the values with their lengths from mod_bvalues, and
  // both arrays end in a null pointer.
  change.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
  change.mod_type = const_cast<char *>("userPassword");
  change.mod_bvalues = values;
  LDAPMod *changes[] = {&change, nullptr};
  ASSERT_EQ(ldap_modify_ext_s(raw, READER_DN, changes, nullptr, nullptr), LDAP_SUCCESS);
}

TEST_F(Cached, AnExpiredAnswerStandsInOnlyWhileNoServerCanBeReachedAndNoLongerThanItsSeconds) {
  // A server of its own, because this test halts it and changes the reader's password, which would
  // break the other tests of the suite.
  DirectoryServer directory(exampleDirectory(READER_PASSWORD));
  NodeSettings s = settingsFor(directory);
  // An answer is good for 5 s and may stand in for 60 s more. Kept at 0 s, it can therefore be
  // served until 65 s, past its first 5 s just when no server can be reached.
  s[u"CacheSeconds"] = u"5";
  s[u"CacheStaleSeconds"] = u"60";
  s[u"FailFastSeconds"] = u"5";  // the messages sent untried are served too
  Rig rig(s);
  NodeSettings withoutStale = s;
  withoutStale[u"CacheStaleSeconds"] = u"0";
  Rig plain(withoutStale);
  // Sends a pair because the two take different paths when the directory is down: the first may
  // try it and fail, the second falls within the fail-fast wait and is not tried. Both must end
  // alike. The checks inside are EXPECT, since ASSERT returns no value and can't be used in a
  // lambda that returns a string.
  auto sendTwo = [&](int user, Rig *to = nullptr) {
    Rig &target = to != nullptr ? *to : rig;
    std::u16string terminals;
    for (int i = 0; i < 2; ++i) {
      std::vector<host::Delivery> deliveries = target.run(userLookup(user));
      if (deliveries.size() != 1) return std::u16string(u"(none)");
      if (deliveries[0].terminalName == u"out") {
        EXPECT_EQ(deliveries[0].message, userLookupResult(user));
      }
      terminals += (i == 0 ? u"" : u" ") + deliveries[0].terminalName;
    }
    return terminals;
  };
  ASSERT_EQ(sendTwo(1), u"out out");
  ASSERT_EQ(sendTwo(2), u"out out");
  // The plain node holds the same answer, so its later failure comes from the missing
  // CacheStaleSeconds and not from an empty cache.
  ASSERT_EQ(sendTwo(1, &plain), u"out out");

  directory.halt();
  testing::moveAnswerClock(10);
  EXPECT_EQ(sendTwo(1), u"out out") << "expired 5 s ago, the directory down";
  EXPECT_EQ(sendTwo(1, &plain), u"failure failure") << "without CacheStaleSeconds";
  // The clock now stands at 10 + 54 = 64 s, 59 s after the expiry at 5 s. The next step of 2 s
  // makes it 61 s, just over the 60 allowed.
  testing::moveAnswerClock(54);
  EXPECT_EQ(sendTwo(1), u"out out") << "expired 59 s ago";
  testing::moveAnswerClock(2);
  EXPECT_EQ(sendTwo(1), u"failure failure") << "expired beyond CacheStaleSeconds";

  // A directory that answers, even with a refusal, is never stood in for.
  directory.restart();
  testing::moveAnswerClock(5);  // past the fail-fast wait
  ASSERT_EQ(sendTwo(2), u"out out") << "searched again, and kept";
  changeReaderPassword(directory, "changed-on-the-directory");
  // One second past the CacheSeconds of the answer just kept: too old to be served without asking,
  // but well within the time in which it could stand in. So the failure below is due to the
  // refusal and not to the answer's age.
  testing::moveAnswerClock(6);
  EXPECT_EQ(sendTwo(2), u"failure failure") << "the bind refused";
  directory.halt();
  // The refused bind has not removed the kept answer; it is still there to stand in.
  EXPECT_EQ(sendTwo(2), u"out out") << "and stood in for again once no server can be reached";
}

TEST(FailFast, ADirectoryDownIsNotTriedUntilTheWaitIsOverAndAProbeFindsItBack) {
  DirectoryServer directory(exampleDirectory(READER_PASSWORD));
  NodeSettings s = readerSettings(READER_PASSWORD);
  s[u"Port"] = widen(std::to_string(directory.port()));
  s[u"Filter"] = u"(uid=user1)";
  s[u"FailFastSeconds"] = u"5";
  Rig rig(s);
  const host::Tree message = testing::element(u"Root");
  auto sendOne = [&] {
    std::vector<host::Delivery> deliveries = rig.run(message);
    return deliveries.size() == 1 ? deliveries[0].terminalName : u"(none)";
  };
  ASSERT_EQ(sendOne(), u"out");

  directory.halt();
  host::clearLog();
  std::size_t before = opened();
  // The first message tries the directory and starts the wait; the other 49 fall within its 5 s
  // and fail without a connection.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(sendOne(), u"failure") << "message " << i;
  EXPECT_EQ(opened() - before, 1u) << "only the first tried the directory";
  // The route is the node's only word on it: one "Message propagated" a message.
  std::vector<host::LogEntry> log = host::logEntries();
  EXPECT_EQ(log.size(), 50u);
  for (const host::LogEntry &entry : log) EXPECT_EQ(entry.text, "Message propagated");

  // The stopped server refuses connections: each probe after the wait finds it still down,
  // and the wait stays at FailFastSeconds however many probes it takes.
  testing::moveAnswerClock(5);
  // Each pass begins just as the wait ends and moves the clock by 4 + 1 = 5 s in all. If a refused
  // probe lengthened the wait, the next pass would open no connection where 1 is expected.
  for (int probe = 0; probe < 4; ++probe) {
    SCOPED_TRACE(probe);
    before = opened();
    EXPECT_EQ(sendOne(), u"failure");
    EXPECT_EQ(sendOne(), u"failure");
    EXPECT_EQ(opened() - before, 1u) << "one probe, and the next message untried";
    testing::moveAnswerClock(4);
    before = opened();
    EXPECT_EQ(sendOne(), u"failure");
    EXPECT_EQ(opened() - before, 0u) << "still within the wait";
    testing::moveAnswerClock(1);
  }

  directory.restart();
  // The last pass of the loop has already moved the clock to the end of the wait, so the next
  // message is a probe without a further step. The 6 connections are that probe and the five
  // messages after it.
  before = opened();
  EXPECT_EQ(sendOne(), u"out") << "the probe finds it back one wait after the last";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sendOne(), u"out");
  EXPECT_EQ(opened() - before, 6u) << "every message tries the directory again";
}

TEST(FailFast, WhileTheDirectoryHangsEachProbeThatWaitsOutTheTimeoutDoublesTheWait) {
  DirectoryServer directory(exampleDirectory(READER_PASSWORD));
  NodeSettings s = readerSettings(READER_PASSWORD);
  s[u"Port"] = widen(std::to_string(directory.port()));
  s[u"Filter"] = u"(uid=user1)";
  s[u"FailFastSeconds"] = u"5";
  // Keeps the real waiting short: a try against the paused server lasts this long in real time,
  // and the clock steps below are chosen around it.
  s[u"Timeout"] = u"1";
  Rig rig(s);
  const host::Tree message = testing::element(u"Root");
  auto sendOne = [&] {
    std::vector<host::Delivery> deliveries = rig.run(message);
    return deliveries.size() == 1 ? deliveries[0].terminalName : u"(none)";
  };
  ASSERT_EQ(sendOne(), u"out");

  // Connected by the kernel, answered by nobody: each try waits out the time-out.
  directory.pause();
  EXPECT_EQ(sendOne(), u"failure");
  // Ends the first wait of 5 s, so the next message is a probe. Its time-out is what doubles the
  // wait to about 10 s.
  testing::moveAnswerClock(5);
  std::size_t before = opened();
  EXPECT_EQ(sendOne(), u"failure") << "the probe, which waits out the time-out";
  EXPECT_EQ(opened() - before, 1u);
  // The doubled wait (10 s and a little) counts from the probe's start, a time-out ago.
  testing::moveAnswerClock(7);
  // About 1 + 7 = 8 s have passed since the probe started: past a plain wait of 5 s, but short of
  // the doubled one. A connection here would mean that the wait had not grown.
  before = opened();
  EXPECT_EQ(sendOne(), u"failure");
  EXPECT_EQ(opened() - before, 0u) << "within the doubled wait";

  directory.resume();
  // Brings the time since the probe's start to about 13 s, beyond the doubled wait, so this
  // message is tried and meets a server that answers again.
  testing::moveAnswerClock(5);
  EXPECT_EQ(sendOne(), u"out") << "the next probe finds it back";
}

}  // namespace
}  // namespace ostrel::reliability
