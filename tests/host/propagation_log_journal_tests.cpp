// What leaves the module through the host: propagated messages, log entries, the journal.
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

using PropagationTest = HostTest;
using LogTest = HostTest;
using JournalTest = HostTest;

// The tests only compare this address with the one delivered and do not look inside it, so a local
// int is enough to stand for a host value.
CciHostValue *hostValue(int &storage) { return reinterpret_cast<CciHostValue *>(&storage); }

TEST_F(PropagationTest, TerminalsAreRecordedInCreationOrder) {
  CciNode *node = createNodeObject(u"lookup");
  // Starting from -7 shows that each call stores a code of its own: an rc left untouched would
  // fail the check for CCI_SUCCESS.
  int rc = -7;
  CciTerminal *in = cniCreateInputTerminal(&rc, node, u"in");
  EXPECT_EQ(rc, CCI_SUCCESS);
  CciTerminal *out = cniCreateOutputTerminal(&rc, node, u"out");
  EXPECT_EQ(rc, CCI_SUCCESS);
  CciTerminal *failure = cniCreateOutputTerminal(nullptr, node, u"failure");
  std::vector<TerminalRecord> made = terminals(node);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].handle, in);
  EXPECT_FALSE(made[0].output);
  EXPECT_EQ(made[1].name, u"out");
  EXPECT_EQ(made[2].handle, failure);
  EXPECT_EQ(findTerminal(node, u"out", true), out);
  // A lookup must match direction as well as name: "in" exists here, but as an input, so asking
  // for an output gives null. The next check shows that case counts too.
  EXPECT_EQ(findTerminal(node, u"in", true), nullptr);
  EXPECT_EQ(findTerminal(node, u"Out", true), nullptr);
  EXPECT_TRUE(terminals(createNodeObject(u"other")).empty());
}

// The receiver stores a Delivery whose message is a Tree, not a handle, so it can be compared
// after the propagated message is gone.
TEST_F(PropagationTest, AnAttachedReceiverGetsADeepCopy) {
  CciTerminal *out = cniCreateOutputTerminal(nullptr, createNodeObject(u"n"), u"out");
  std::vector<Delivery> deliveries;
  int rc = -7;
  EXPECT_EQ(cniIsTerminalAttached(&rc, out), 0);
  EXPECT_EQ(rc, CCI_SUCCESS);
  attach(out, [&](const Delivery &delivery) { deliveries.push_back(delivery); });
  EXPECT_NE(cniIsTerminalAttached(&rc, out), 0);
  EXPECT_EQ(rc, CCI_SUCCESS);

  OwnedMessage message(createMessage(sampleTree()));
  // Two separate locals give two different addresses, so a delivery that swapped the two host
  // values would be noticed.
  int first = 0, second = 0;
  cniPropagate(&rc, out, hostValue(first), hostValue(second), message.get());
  EXPECT_EQ(rc, CCI_SUCCESS);
  // The original is renamed and then destroyed before the delivery is examined. A delivery that
  // still shared elements with it would show "Changed" or refer to freed memory.
  cniSetElementName(nullptr, rootOf(message.get()), u"Changed");
  message.reset();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].terminal, out);
  EXPECT_EQ(deliveries[0].terminalName, u"out");
  EXPECT_EQ(deliveries[0].first, hostValue(first));
  EXPECT_EQ(deliveries[0].second, hostValue(second));
  EXPECT_EQ(deliveries[0].message, sampleTree());

  detach(out);
  EXPECT_EQ(cniIsTerminalAttached(nullptr, out), 0);
  OwnedMessage again(createMessage(sampleTree()));
  // With nobody attached, propagating is no error: it returns 0 with CCI_SUCCESS, and the count of
  // deliveries stays at one.
  EXPECT_EQ(cniPropagate(&rc, out, nullptr, nullptr, again.get()), 0);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(PropagationTest, AnInPlaceReceiverWorksOnThePropagatedMessageItself) {
  CciTerminal *out = cniCreateOutputTerminal(nullptr, createNodeObject(u"n"), u"out");
  OwnedMessage message(createMessage(sampleTree()));
  std::vector<CciMessage *> seen;
  attachInPlace(
      out, [&](CciTerminal *terminal, CciMessage *propagated, CciHostValue *first, CciHostValue *) {
        EXPECT_EQ(terminal, out);
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(messageTree(propagated), sampleTree());
        seen.push_back(propagated);
      });
  EXPECT_NE(cniIsTerminalAttached(nullptr, out), 0);
  int rc = -7;
  EXPECT_EQ(cniPropagate(&rc, out, nullptr, nullptr, message.get()), 1);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(seen, std::vector<CciMessage *>{message.get()}) << "no copy is made";

  // An exception from an in-place receiver does not cross cniPropagate. It becomes RC_EXCEPTION
  // and stays pending until cciRethrowLastException raises it as a HostException.
  attachInPlace(out, [](CciTerminal *, CciMessage *, CciHostValue *, CciHostValue *) {
    throw std::runtime_error("downstream failed");
  });
  cniPropagate(&rc, out, nullptr, nullptr, message.get());
  EXPECT_EQ(rc, RC_EXCEPTION);
  EXPECT_THROW(cciRethrowLastException(nullptr), HostException);
}

TEST_F(PropagationTest, AReceiverThatThrowsComesBackAsAPendingException) {
  CciTerminal *out = cniCreateOutputTerminal(nullptr, createNodeObject(u"n"), u"out");
  attach(out, [](const Delivery &) { throw std::runtime_error("downstream failed"); });
  OwnedMessage message(createMessage(sampleTree()));
  int rc = -7;
  cniPropagate(&rc, out, nullptr, nullptr, message.get());
  EXPECT_EQ(rc, RC_EXCEPTION);
  // The catch block is spelled out because the text is checked as well as the type: the receiver's
  // runtime_error comes back as a HostException with the same message.
  try {
    cciRethrowLastException(nullptr);
    FAIL() << "cciRethrowLastException returned";
  } catch (const HostException &raised) {
    EXPECT_STREQ(raised.what(), "downstream failed");
  }
}

TEST_F(PropagationTest, AttachingNeedsAKnownTerminal) {
  EXPECT_THROW(attach(nullptr, [](const Delivery &) {}), std::invalid_argument);
  EXPECT_THROW(detach(nullptr), std::invalid_argument);
}

TEST_F(LogTest, EntriesAreKeptInOrderAndHandedToTheSink) {
  std::vector<LogEntry> sunk;
  // The sink is handed a view, so ownedEntry turns it into a LogEntry that can be kept and
  // compared after the call.
  setLogSink([&](const LogEntryView &entry) { sunk.push_back(ownedEntry(entry)); });
  int rc = -7;
  cciLog(&rc, LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "Message propagated",
         nullptr);
  EXPECT_EQ(rc, CCI_SUCCESS);
  // Null strings are allowed and recorded as empty ones, as the second expected entry shows.
  cciLog(nullptr, LOG_TYPE_ERROR, nullptr, 777, nullptr, nullptr, 3, nullptr, nullptr);
  const std::vector<LogEntry> expected = {
      {LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "Message propagated"},
      {LOG_TYPE_ERROR, "", 777, u"", u"", 3, ""},
  };
  EXPECT_EQ(logEntries(), expected);
  EXPECT_EQ(sunk, expected);

  // An empty function takes the sink away. The next entry therefore reaches the cleared log, which
  // then holds one, while sunk keeps its earlier two.
  setLogSink({});
  clearLog();
  cciLog(nullptr, LOG_TYPE_ERROR, "Ostrel", 994, u"", u"Quenvar2", 0, "Terminal not connected",
         nullptr);
  EXPECT_EQ(logEntries().size(), 1u);
  EXPECT_EQ(sunk.size(), 2u);
}

TEST_F(JournalTest, RecordsEveryCallWhileOnAndNothingOtherwise) {
  OwnedMessage message(createMessage(valued(u"Root", u"v")));
  CciElement *root = rootOf(message.get());
  EXPECT_TRUE(journal().empty());

  setJournaling(true);
  CciElement *child = cniCreateElementAsLastChild(nullptr, root);
  cniSetElementName(nullptr, child, u"cn");
  // Only the first 4 units of "John Doe" are set, and the journal must show "John", the text used
  // and not the whole buffer passed in.
  cniSetElementCharacterValue(nullptr, child, u"John Doe", 4);
  CciChar buffer[4];
  cniElementCharacterValue(nullptr, root, buffer, int(sizeof buffer));
  // A failing call is journaled too, with its null handle and its return code, CCI_INV_HANDLE.
  cniFirstChild(nullptr, nullptr);
  cciLog(nullptr, LOG_TYPE_ERROR, "Ostrel", 971, u"", u"Quenvar2", 0, "Propagate failed", nullptr);
  setJournaling(false);
  // Made after journaling is switched off, this call must leave no entry; neither do the calls
  // that built the message before it was switched on.
  cniFirstChild(nullptr, root);

  // Each entry holds the operation, the element it worked on, the text set or read, and the return
  // code. A log call has no element, so its handle is null and its text is the message.
  const std::vector<JournalEntry> expected = {
      {Operation::CreateElementAsLastChild, root, u"", CCI_SUCCESS},
      {Operation::SetElementName, child, u"cn", CCI_SUCCESS},
      {Operation::SetElementCharacterValue, child, u"John", CCI_SUCCESS},
      {Operation::ElementCharacterValue, root, u"v", CCI_SUCCESS},
      {Operation::FirstChild, nullptr, u"", CCI_INV_HANDLE},
      {Operation::Log, nullptr, u"Propagate failed", CCI_SUCCESS},
  };
  EXPECT_EQ(journal(), expected);
  clearJournal();
  EXPECT_TRUE(journal().empty());
}

// The prefix differs between operations, cni for the first two and cci for the last, so a name
// cannot be formed by putting one fixed prefix before the enumerator.
TEST_F(JournalTest, OperationsAreNamedAsInTheInterface) {
  EXPECT_EQ(operationName(Operation::CreateNodeFactory), "cniCreateNodeFactory");
  EXPECT_EQ(operationName(Operation::SetElementCharacterValue), "cniSetElementCharacterValue");
  EXPECT_EQ(operationName(Operation::RethrowLastException), "cciRethrowLastException");
}

}  // namespace
}  // namespace ostrel::host::testing
