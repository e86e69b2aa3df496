// The road of one message through the loaded module, against a real directory server.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

using host::Operation;

// This has to stand before `directory`: the lambda there reads it during static initialisation,
// which follows the order of definition within one source file.
const std::string SUFFIX = "dc=example,dc=com";
const std::u16string PEOPLE = u"ou=people,dc=example,dc=com";

support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  // The entries differ where the tests need it: jdoe has two mail values, to check that several
  // values stay together in order, asmith has none, and ou=empty is a valid base below which
  // neither person is found.
  options.ldif = testbed::suffixEntryLdif(SUFFIX) +
                 "\n"
                 "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
                 "dn: uid=jdoe,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                 "uid: jdoe\ncn: John Doe\nsn: Doe\nmail: john@example.com\n"
                 "mail: jdoe@example.com\n\n"
                 "dn: uid=asmith,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                 "uid: asmith\ncn: Ann Smith\nsn: Smith\n\n"
                 "dn: ou=empty,dc=example,dc=com\nobjectClass: organizationalUnit\nou: empty\n";
  return options;
}());

// A message as a flow would send it: a request that names its own base and filter.
Tree request(std::vector<Tree> fields) {
  // Even with no fields the message has a Request element, so an output that gains one results
  // element has two children under its root.
  return element(u"Root", {element(u"Request", std::move(fields))});
}

class EvaluateTest : public ::testing::Test {
 protected:
  // The log, the faults and the journal belong to the host and outlive a test, so they are cleared
  // before the node is configured; a leftover fault could otherwise strike during the setup. The
  // counts are taken last, as the base that TearDown compares with.
  void SetUp() override {
    host::clearLog();
    host::clearFaults();
    host::clearJournal();
    host::setJournaling(false);
    configure();
    node.attach(u"out", out.receiver());
    node.attach(u"failure", failure.receiver());
    messagesBefore = host::liveMessageCount();
    connectionsBefore = ldapConnectionCount();
  }

  // The node as a flow designer would set it up against the test directory.
  void configure() {
    node.setAttribute(u"Server", u"127.0.0.1");
    node.setAttribute(u"Port", widen(std::to_string(directory->server().port())));
    node.setAttribute(u"BindDN", widen(directory->server().rootDn()));
    node.setAttribute(u"Password", widen(directory->server().rootPassword()));
    // These two settings name places in the message, while Searchbase and Filter below are what is
    // used when nothing is found there. request({}) therefore searches for jdoe below ou=people.
    node.setAttribute(u"SearchbaseElement", u"Root.Request.Base");
    node.setAttribute(u"FilterElement", u"Root.Request.Filter");
    node.setAttribute(u"SearchResultsRoot", u"Root.Results");
    node.setAttribute(u"Searchbase", PEOPLE);
    node.setAttribute(u"Filter", u"(uid=jdoe)");
  }

  void TearDown() override {
    // The counts are compared with those of SetUp and not with zero, so that only what this test
    // left behind is reported.
    EXPECT_EQ(host::liveMessageCount(), messagesBefore) << "a message was left behind";
    LdapConnectionCount connections = ldapConnectionCount();
    EXPECT_EQ(connections.opened - connectionsBefore.opened,
              connections.unbound - connectionsBefore.unbound)
        << "a directory connection was left open";
    // A test that evaluates several messages must clear the log itself before it ends, or between
    // messages, or this check fails.
    EXPECT_LE(host::logEntries().size(), 1u) << "more than one log entry for one message";
    // A fault that was injected but never reached would otherwise strike in a later test.
    host::clearFaults();
  }

  // The one message that left on `terminal`, after exactly one evaluation.
  Tree onlyDelivery(host::DeliveryCollector &terminal, host::DeliveryCollector &other) {
    // ASSERT cannot be used in a function that returns a value, so the checks are EXPECTs and an
    // empty tree stands in when nothing was delivered. Callers then report a missing element
    // instead of reading past the end of the list.
    EXPECT_EQ(other.deliveries().size(), 0u);
    auto deliveries = terminal.deliveries();
    EXPECT_EQ(deliveries.size(), 1u);
    return deliveries.empty() ? Tree{} : deliveries[0].message;
  }

  // GoogleTest makes a new fixture for each test, so attribute changes and detached terminals do
  // not carry over to the next one.
  host::Node node{ostrelNodeClass(), u"lookup"};
  host::DeliveryCollector out;
  host::DeliveryCollector failure;
  std::size_t messagesBefore = 0;
  LdapConnectionCount connectionsBefore;
};

TEST_F(EvaluateTest, EnrichesACopyOfTheMessageAndSendsItOnOut) {
  Tree input = request({field(u"Base", PEOPLE), field(u"Filter", u"(uid=jdoe)")});
  node.evaluate(input);

  Tree output = onlyDelivery(out, failure);
  // The two children are the copied Request and the Results element added behind it.
  ASSERT_EQ(output.children.size(), 2u) << host::describe(output);
  EXPECT_EQ(output.children[0], input.children[0]) << "the input tree is copied whole";
  const Tree *results = at(output, {u"Results"});
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(entries(*results).size(), 1u);
  auto values = entryValues(*entries(*results)[0]);
  EXPECT_EQ(values[u"cn"], std::vector<std::u16string>{u"John Doe"});
  EXPECT_EQ(values[u"mail"],
            (std::vector<std::u16string>{u"john@example.com", u"jdoe@example.com"}));
  EXPECT_EQ(values[u"uid"], std::vector<std::u16string>{u"jdoe"});
  // The whole log is compared, so a second entry fails the test as surely as a wrong one.
  EXPECT_EQ(host::logEntries(),
            (std::vector<host::LogEntry>{
                {LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "Message propagated"}}));
}

TEST_F(EvaluateTest, LeavesTheInputMessageUnchanged) {
  Tree input = request({field(u"Base", PEOPLE), field(u"Filter", u"(uid=*)")});
  // The message is made here, and not by evaluate, so that it still exists afterwards and can be
  // read back. Its owner goes out of scope before TearDown counts the live messages.
  host::OwnedMessage message(host::createMessage(input));
  node.evaluate(message.get());
  EXPECT_EQ(host::messageTree(message.get()), input);
}

// Base and filter are each taken from the message where the path finds an element, and from
// the node's attribute otherwise, independently of each other.
TEST_F(EvaluateTest, ChoosesBaseAndFilterIndependently) {
  // The attributes are chosen so that a value from the wrong source shows: below ou=empty nothing
  // is found, and the attribute's filter names the other person. With the base from the message
  // but the filter from the attribute, for example, only jdoe may be found.
  struct Case {
    const char *what;
    std::vector<Tree> fields;
    std::u16string searchbase, filter;
    std::vector<std::u16string> uids;  // what the search must find
  };
  const std::vector<Case> cases = {
      {"both from the message",
       {field(u"Base", PEOPLE), field(u"Filter", u"(uid=asmith)")},
       u"ou=empty,dc=example,dc=com",
       u"(uid=jdoe)",
       {u"asmith"}},
      {"base from the message, filter from the attribute",
       {field(u"Base", PEOPLE)},
       u"ou=empty,dc=example,dc=com",
       u"(uid=jdoe)",
       {u"jdoe"}},
      {"filter from the message, base from the attribute",
       {field(u"Filter", u"(uid=asmith)")},
       PEOPLE,
       u"(uid=jdoe)",
       {u"asmith"}},
      {"both from the attributes", {}, PEOPLE, u"(sn=Smith)", {u"asmith"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The collectors and the log add up across rows, while onlyDelivery expects exactly one
    // message.
    out.clear();
    failure.clear();
    host::clearLog();
    node.setAttribute(u"Searchbase", c.searchbase);
    node.setAttribute(u"Filter", c.filter);
    node.evaluate(request(c.fields));
    Tree output = onlyDelivery(out, failure);
    const Tree *results = at(output, {u"Results"});
    ASSERT_NE(results, nullptr) << host::describe(output);
    std::vector<std::u16string> uids;
    for (const Tree *entry : entries(*results)) {
      auto values = entryValues(*entry);
      // An entry without a uid is recorded as empty text, so it fails the comparison below instead
      // of being read out of bounds.
      uids.push_back(values[u"uid"].empty() ? u"" : values[u"uid"][0]);
    }
    EXPECT_EQ(uids, c.uids);
  }
}

// An element that exists wins even when its value is empty: this server refuses a subtree
// search of the empty base, where the attribute's base would have found the entry.
TEST_F(EvaluateTest, AnEmptyElementValueIsTheBaseAllTheSame) {
  node.evaluate(request({field(u"Base", u"")}));
  Tree output = onlyDelivery(failure, out);
  EXPECT_EQ(*at(output, {u"Results"}), element(u"Results"));
}

// A value the host fails to hand over is taken as the text the buffer then holds: empty.
TEST_F(EvaluateTest, AFailedValueFetchGivesTheEmptyText) {
  // The message holds only a Base, so the first value fetched is the base's. It becomes empty, and
  // the search fails just as with the empty element in the test above.
  host::injectFault(Operation::ElementCharacterValue, 1, CCI_FAILURE);
  node.evaluate(request({field(u"Base", PEOPLE)}));
  Tree output = onlyDelivery(failure, out);
  EXPECT_EQ(*at(output, {u"Results"}), element(u"Results"));
}

TEST_F(EvaluateTest, PlacesResultsAlongTheResultsPath) {
  // `rootChildren` counts Request as well. Root.Reply.Found adds Reply beside it, making 2;
  // Root.Request adds nothing at the top, leaving 1; and a path without a full stop puts the Entry
  // itself beside Request, making 2 again.
  struct Case {
    const char *what;
    std::u16string path;
    std::vector<std::u16string> resultsAt;  // names from the output root
    std::size_t rootChildren;
  };
  const std::vector<Case> cases = {
      {"a path the message lacks is created", u"Root.Reply.Found", {u"Reply", u"Found"}, 2},
      {"an existing element is reused", u"Root.Request", {u"Request"}, 1},
      {"a path without a full stop is the root itself", u"Results", {}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    failure.clear();
    host::clearLog();
    // This attribute is set anew in each row, so the rows do not depend on their order.
    node.setAttribute(u"SearchResultsRoot", c.path);
    node.evaluate(request({field(u"Base", PEOPLE)}));
    Tree output = onlyDelivery(out, failure);
    EXPECT_EQ(output.children.size(), c.rootChildren) << host::describe(output);
    const Tree *results = at(output, c.resultsAt);
    ASSERT_NE(results, nullptr) << host::describe(output);
    EXPECT_EQ(entries(*results).size(), 1u);
    // In the row that reuses Request, the element already holds Base, so the entry must be its
    // last child and not its first.
    EXPECT_EQ(results->children.back().name, u"Entry") << "entries follow what was there";
  }
}

TEST_F(EvaluateTest, SendsEachDirectoryFailureToFailureWithoutEntries) {
  struct Case {
    const char *what;
    std::u16string attribute, value;
  };
  const std::vector<Case> cases = {
      {"a wrong password", u"Password", u"not-the-password"},
      {"nothing listening", u"Port", u"1"},
      {"a base that does not exist", u"Searchbase", u"ou=nowhere,dc=example,dc=com"},
      {"an invalid filter", u"Filter", u"(uid=jdoe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    failure.clear();
    host::clearLog();
    // This puts back what the previous row changed, so that only one attribute is wrong at a time.
    configure();
    node.setAttribute(c.attribute, c.value);
    Tree input = request({});
    node.evaluate(input);
    Tree output = onlyDelivery(failure, out);
    ASSERT_EQ(output.children.size(), 2u) << host::describe(output);
    EXPECT_EQ(output.children[0], input.children[0]);
    EXPECT_EQ(output.children[1], element(u"Results")) << "the path, and no entry";
    // The log is the same as after a successful search: a directory failure counts as a message
    // propagated, and only the terminal tells the two apart.
    EXPECT_EQ(host::logEntries(),
              (std::vector<host::LogEntry>{{LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2",
                                            0, "Message propagated"}}));
  }
}

TEST_F(EvaluateTest, SearchWithoutEntriesGoesToOut) {
  node.evaluate(request({field(u"Filter", u"(uid=nobody)")}));
  // The tree looks the same as after a directory failure, a Results element with no children, so
  // the terminal is the only sign that the search itself went well.
  Tree output = onlyDelivery(out, failure);
  EXPECT_EQ(*at(output, {u"Results"}), element(u"Results"));
}

TEST_F(EvaluateTest, AppliesAnAttributeChangedBetweenTwoMessages) {
  node.evaluate(request({}));
  node.setAttribute(u"Filter", u"(uid=asmith)");
  node.evaluate(request({}));
  // Two messages leave two log entries, more than TearDown allows.
  host::clearLog();
  auto deliveries = out.deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(entryValues(*entries(*at(deliveries[0].message, {u"Results"}))[0])[u"uid"][0], u"jdoe");
  EXPECT_EQ(entryValues(*entries(*at(deliveries[1].message, {u"Results"}))[0])[u"uid"][0],
            u"asmith");
}

// The node's copies of its values are shared between messages: a change of any attribute,
// a connection setting or not, reaches the very next message, and setting a value that is
// already there changes nothing.
TEST_F(EvaluateTest, EveryChangedAttributeReachesTheNextMessage) {
  struct Case {
    const char16_t *attribute;
    std::u16string value;
    bool toOut;
    std::vector<std::u16string> attributeNames;  // of the entry found; empty: none found
    const char16_t *resultsAt;
  };
  const Case cases[] = {
      {u"Filter", u"(uid=jdoe)", true, {u"cn", u"mail", u"objectClass", u"sn", u"uid"}, u"Results"},
      {u"Attributes", u"cn", true, {u"cn"}, u"Results"},
      {u"SearchResultsRoot", u"Root.Found", true, {u"cn"}, u"Found"},
      {u"Password", u"wrong", false, {}, nullptr},
      {u"Password", widen(directory->server().rootPassword()), true, {u"cn"}, u"Found"},
      // An option is read with the values it comes from: a value it does not know fails the
      // next message, and a known one searches again.
      {u"Scope", u"everywhere", false, {}, nullptr},
      {u"Scope", u"sub", true, {u"cn"}, u"Found"},
  };
  node.evaluate(request({}));
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    out.clear();
    failure.clear();
    host::clearLog();
    node.setAttribute(c.attribute, c.value);
    node.evaluate(request({}));
    if (!c.toOut) {
      onlyDelivery(failure, out);
      continue;
    }
    Tree output = onlyDelivery(out, failure);
    const Tree *results = at(output, {c.resultsAt});
    ASSERT_NE(results, nullptr) << host::describe(output);
    ASSERT_EQ(entries(*results).size(), 1u);
    std::vector<std::u16string> names;
    for (const auto &[name, values] : entryValues(*entries(*results)[0])) names.push_back(name);
    EXPECT_EQ(names, c.attributeNames);
  }
  host::clearLog();
}

TEST_F(EvaluateTest, HandsTheHostValuesToThePropagation) {
  // These are made-up addresses that point at nothing and serve only to be compared. They differ,
  // so the test also notices if the two are swapped.
  auto *first = reinterpret_cast<CciHostValue *>(0x1000);
  auto *second = reinterpret_cast<CciHostValue *>(0x2000);
  node.evaluate(request({}), first, second);
  auto deliveries = out.deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].first, first);
  EXPECT_EQ(deliveries[0].second, second);
}

// Each row: a host failure injected on the road of a successful search, and what must follow.
// Every row also checks, in TearDown, that no message and no connection was left behind.
struct HostFailureCase {
  // A row either makes the call return CCI_FAILURE or makes it raise an exception, as `exception`
  // says. An empty `log` means that nothing at all may be logged, and `delivered` tells whether
  // the message still leaves on out.
  const char *what;
  Operation operation;
  unsigned nth;  // which call of the operation fails
  bool exception;
  std::optional<host::LogEntry> log;
  bool delivered;
};

// Returns an optional so that it fits the table's `log` field as it is; tests that compare with a
// list of entries dereference it.
std::optional<host::LogEntry> errorEntry(int line, std::string text = "") {
  return host::LogEntry{LOG_TYPE_ERROR, "Ostrel", line, u"", u"Quenvar2", 0, std::move(text)};
}

// cniRootElement is asked for the base, for the filter, for the copy's source, and then on
// the output message: the fourth call is the output message's.
const HostFailureCase HOST_FAILURE_CASES[] = {
    {"output message not created", Operation::CreateMessage, 1, false, errorEntry(777), false},
    {"output message not created, exception", Operation::CreateMessage, 1, true, {}, false},
    {"no root for the output message", Operation::RootElement, 4, false, errorEntry(781), false},
    {"no root for the output message, exception", Operation::RootElement, 4, true, {}, false},
    {"input tree not copied", Operation::CopyElementTree, 1, false, errorEntry(785), false},
    {"input tree not copied, exception", Operation::CopyElementTree, 1, true, {}, false},
    {"attachment query fails", Operation::IsTerminalAttached, 1, false,
     errorEntry(986, "Error occurred"), false},
    {"attachment query fails, exception", Operation::IsTerminalAttached, 1, true, {}, false},
    {"propagation fails", Operation::Propagate, 1, false, errorEntry(971, "Propagate failed"),
     false},
    {"propagation fails, exception", Operation::Propagate, 1, true, {}, false},
    {"element creation fails: not tested, the walk goes on", Operation::SetElementName, 3, false,
     host::LogEntry{LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "Message propagated"},
     true},
    {"finalising fails: not tested", Operation::WriteBuffer, 1, false,
     host::LogEntry{LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "Message propagated"},
     true},
    // Where another code is not tested, an exception still goes back at once.
    {"element naming, exception", Operation::SetElementName, 3, true, {}, false},
    {"results path element not created, exception",
     Operation::CreateElementAsLastChild,
     1,
     true,
     {},
     false},
    {"result value not set, exception", Operation::SetElementCharacterValue, 1, true, {}, false},
    {"path walk, exception", Operation::FirstChild, 1, true, {}, false},
    {"finalising, exception", Operation::WriteBuffer, 1, true, {}, false},
};

TEST_F(EvaluateTest, HandlesEachHostFailureAsTheRulesSay) {
  for (const HostFailureCase &c : HOST_FAILURE_CASES) {
    SCOPED_TRACE(c.what);
    out.clear();
    failure.clear();
    host::clearLog();
    // A fault that the previous row never reached must not stay armed, or it would strike in this
    // row.
    host::clearFaults();
    if (c.exception)
      host::injectException(c.operation, c.nth, "host gave up");
    else
      host::injectFault(c.operation, c.nth, CCI_FAILURE);
    // Kept as a flag and checked after the catch, so that both an exception that is missing and
    // one that was not expected fail the row.
    bool raised = false;
    try {
      node.evaluate(request({}));
    } catch (const host::HostException &exception) {
      raised = true;
      EXPECT_STREQ(exception.what(), "host gave up");
    }
    EXPECT_EQ(raised, c.exception);
    // An exception that stayed pending in the host would outlast this message and could disturb
    // the next row.
    EXPECT_FALSE(host::hasPendingException());
    auto log = host::logEntries();
    if (c.log) {
      EXPECT_EQ(log, std::vector<host::LogEntry>{*c.log});
    } else {
      EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(out.deliveries().size(), c.delivered ? 1u : 0u);
    // The failure terminal is for directory failures; when the host itself fails, the message does
    // not go there either.
    EXPECT_EQ(failure.deliveries().size(), 0u);
    // TearDown makes the same check, but here a message left behind is reported under the row that
    // caused it.
    EXPECT_EQ(host::liveMessageCount(), messagesBefore) << "the output message was not deleted";
  }
}

TEST_F(EvaluateTest, FetchesTheExceptionDataBeforeHandingAPropagationExceptionBack) {
  // Journaling starts only now, so that the calls made while the node was set up are not recorded.
  host::setJournaling(true);
  host::injectException(Operation::Propagate, 1, "receiver failed");
  EXPECT_THROW(node.evaluate(request({})), host::HostException);
  host::setJournaling(false);
  // This first takes in the whole journal; only its last four operations are compared, and the
  // size check above the comparison keeps `end() - 4` from going before the start.
  std::vector<Operation> tail;
  for (const auto &entry : host::journal()) tail.push_back(entry.operation);
  // The output message is deleted as the exception leaves.
  ASSERT_GE(tail.size(), 4u);
  EXPECT_EQ(std::vector<Operation>(tail.end() - 4, tail.end()),
            (std::vector<Operation>{Operation::Propagate, Operation::GetLastExceptionData,
                                    Operation::RethrowLastException, Operation::DeleteMessage}));
}

TEST_F(EvaluateTest, AnUnattachedTerminalGetsNothingAndNothingIsLogged) {
  // The terminal still exists but nothing is attached to it, which is no error. In the next test
  // the terminal itself is missing, and that is logged.
  node.detach(u"out");
  node.evaluate(request({}));
  EXPECT_TRUE(out.deliveries().empty());
  EXPECT_TRUE(failure.deliveries().empty());
  EXPECT_TRUE(host::logEntries().empty());
}

TEST_F(EvaluateTest, AMissingTerminalIsLoggedAsNotConnected) {
  // The host fails to create "failure", the second output terminal, for this node alone.
  host::injectFault(Operation::CreateOutputTerminal, 2, CCI_FAILURE);
  // The terminals are created while the node is constructed, so the fault has to be injected
  // before this line, and it is cleared right after so that it cannot reach a later call.
  host::Node lonely{ostrelNodeClass(), u"lonely"};
  host::clearFaults();
  // Makes sure that the fault hit the intended terminal; otherwise the log check below would prove
  // nothing.
  EXPECT_EQ(lonely.terminal(u"failure"), nullptr);
  lonely.setAttribute(u"Server", u"127.0.0.1");
  // Nothing listens on this port, so the search fails and the message is bound for the terminal
  // that is missing.
  lonely.setAttribute(u"Port", u"1");
  lonely.evaluate(request({}));
  EXPECT_EQ(host::logEntries(),
            std::vector<host::LogEntry>{*errorEntry(994, "Terminal not connected")});
}

TEST_F(EvaluateTest, ContextOfAnotherClassReadsEveryAttributeAsEmpty) {
  // This node is given a class name of its own as a third argument, and the next line confirms
  // that it has no attributes under it.
  host::Node stranger{ostrelNodeClass(), u"stranger", u"ostrelnode"};
  EXPECT_TRUE(stranger.attributeNames().empty());
  // No terminals either: the outcome is logged as not connected, and nothing is left behind.
  stranger.evaluate(request({}));
  EXPECT_EQ(host::logEntries(),
            std::vector<host::LogEntry>{*errorEntry(994, "Terminal not connected")});
}

// Additional instances of a broker's flow run the same node on several threads at once.
TEST_F(EvaluateTest, EvaluatesConcurrentlyOnOneNode) {
  constexpr int THREADS = 8;
  constexpr int MESSAGES = 20;
  const std::u16string uids[] = {u"jdoe", u"asmith"};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because all threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int m = 0; m < MESSAGES; ++m) {
        // Neighbouring threads ask for different people at the same step: thread 0 starts with
        // jdoe, thread 1 with asmith. Results mixed up between threads would therefore show.
        const std::u16string &uid = uids[(t + m) % 2];
        // Want plays no part in the search. It is copied to the output with the rest of Request,
        // so each delivery carries its own expected answer, whatever order the deliveries arrive
        // in.
        node.evaluate(request({field(u"Filter", u"(uid=" + uid + u")"), field(u"Want", uid)}));
      }
    });
  }
  // All threads must have ended before the deliveries are read, or the count could still be
  // growing.
  for (auto &thread : threads) thread.join();
  auto deliveries = out.deliveries();
  EXPECT_TRUE(failure.deliveries().empty());
  ASSERT_EQ(deliveries.size(), std::size_t(THREADS * MESSAGES));
  for (const auto &delivery : deliveries) {
    const Tree *want = at(delivery.message, {u"Request", u"Want"});
    const Tree *results = at(delivery.message, {u"Results"});
    ASSERT_TRUE(want && results) << host::describe(delivery.message);
    // One entry is expected for each message, as each filter names a single uid; the ASSERT also
    // guards the indexing below.
    ASSERT_EQ(entries(*results).size(), 1u);
    EXPECT_EQ(entryValues(*entries(*results)[0])[u"uid"],
              std::vector<std::u16string>{*want->value});
  }
  // 8 threads with 20 messages each must leave 160 entries, one for each message. The log is then
  // cleared, since TearDown accepts at most one.
  EXPECT_EQ(host::logEntries().size(), std::size_t(THREADS * MESSAGES));
  host::clearLog();
}

}  // namespace
}  // namespace ostrel::testing
