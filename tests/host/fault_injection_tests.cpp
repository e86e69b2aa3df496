// Injected faults: the nth call fails with a code or with a pending exception, does none of
// its work, and the pending exception is raised again on its own thread.
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

using FaultInjectionTest = HostTest;

// Arms failures on single host operations and checks what the caller then sees. injectFault makes
// the nth following call of one operation return a code, while injectException makes it return
// RC_EXCEPTION and leaves an exception pending on the calling thread. cciGetLastExceptionData
// reads that exception without clearing it, and cciRethrowLastException throws and clears it. The
// fixture resets the host around a test, so a fault left armed does not reach the next one.
TEST_F(FaultInjectionTest, TheNthCallFromNowOnFailsAndOnlyThatOne) {
  OwnedMessage message(createMessage(sampleTree()));
  CciElement *root = rootOf(message.get());
  cniFirstChild(nullptr, root);  // calls before the injection do not count
  // With 2, the first call from here succeeds, the second fails and the third succeeds again,
  // because the fault is spent once it fires.
  injectFault(Operation::FirstChild, 2, CCI_FAILURE);
  int rc = -7;
  EXPECT_NE(cniFirstChild(&rc, root), nullptr);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_EQ(cniFirstChild(&rc, root), nullptr);
  EXPECT_EQ(rc, CCI_FAILURE);
  EXPECT_NE(cniFirstChild(&rc, root), nullptr);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_FALSE(hasPendingException());
}

TEST_F(FaultInjectionTest, AFaultedCallDoesNoneOfItsWork) {
  OwnedMessage message(createMessage(element(u"Root")));
  CciElement *root = rootOf(message.get());
  CciTerminal *terminal = cniCreateOutputTerminal(nullptr, createNodeObject(u"n"), u"out");
  int deliveries = 0;
  attach(terminal, [&](const Delivery &) { ++deliveries; });
  // Taken after the setup, so the comparison after the loop covers only the faulted calls.
  std::size_t messages = liveMessageCount();

  struct Case {
    Operation operation;
    // Operations that return nothing simply answer true; for them the proof is the unchanged state
    // checked after the loop.
    std::function<bool()> failedResult;  // the call under the fault gives its failure result
  } cases[] = {
      {Operation::CreateMessage,
       [&] { return !cniCreateMessage(nullptr, cniGetMessageContext(nullptr, message.get())); }},
      {Operation::CreateElementAsLastChild,
       [&] { return !cniCreateElementAsLastChild(nullptr, root); }},
      {Operation::SetElementName,
       [&] {
         cniSetElementName(nullptr, root, u"X");
         return true;
       }},
      {Operation::SetElementType,
       [&] {
         cniSetElementType(nullptr, root, 5);
         return true;
       }},
      {Operation::SetElementCharacterValue,
       [&] {
         cniSetElementCharacterValue(nullptr, root, u"v", 1);
         return true;
       }},
      {Operation::CopyElementTree,
       [&] {
         cniCopyElementTree(nullptr, root, root);
         return true;
       }},
      {Operation::IsTerminalAttached,
       [&] { return cniIsTerminalAttached(nullptr, terminal) == 0; }},
      {Operation::Propagate,
       [&] { return cniPropagate(nullptr, terminal, nullptr, nullptr, message.get()) == 0; }},
      {Operation::DeleteMessage,
       [&] {
         // The faulted delete must leave the message alive: the checks below still read it, and
         // its owner releases it at the end.
         cniDeleteMessage(nullptr, message.get());
         return true;
       }},
      {Operation::Log,
       [&] {
         cciLog(nullptr, 0, "F", 1, u"", u"S", 0, "text", nullptr);
         return true;
       }},
      {Operation::CreateNodeFactory, [&] { return !cniCreateNodeFactory(nullptr, u"F"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(operationName(c.operation)));
    // The fault hits the named operation only, so helper calls inside a case, such as
    // cniGetMessageContext, still work.
    injectFault(c.operation, 1, CCI_FAILURE);
    EXPECT_TRUE(c.failedResult());
  }
  EXPECT_EQ(messageTree(message.get()), element(u"Root"));
  EXPECT_EQ(liveMessageCount(), messages);
  // The terminal has a receiver attached, so a propagate that did its work despite the fault would
  // have been counted.
  EXPECT_EQ(deliveries, 0);
  EXPECT_TRUE(logEntries().empty());
  EXPECT_TRUE(factoryNames().empty());
}

TEST_F(FaultInjectionTest, CodeAndExceptionFaultsWriteTheirCodeToTheSlot) {
  OwnedMessage message(createMessage(element(u"Root")));
  injectFault(Operation::RootElement, 1, 9);
  // Both counts start now, not one after the other: call 1 fails with code 9, call 2 with the
  // exception, and call 3 is normal again.
  injectException(Operation::RootElement, 2, "root refused");
  int rc = -7;
  EXPECT_EQ(cniRootElement(&rc, message.get()), nullptr);
  EXPECT_EQ(rc, 9);
  EXPECT_FALSE(hasPendingException());
  EXPECT_EQ(cniRootElement(&rc, message.get()), nullptr);
  EXPECT_EQ(rc, RC_EXCEPTION);
  EXPECT_TRUE(hasPendingException());

  CciExceptionData data;
  // Filling the record with 0xFF makes sure that the text's terminator was written by the host and
  // was not there before.
  std::memset(&data, 0xFF, sizeof data);
  cciGetLastExceptionData(&rc, &data);
  EXPECT_EQ(rc, CCI_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char *>(data.bytes), "root refused");
  EXPECT_TRUE(hasPendingException()) << "fetching the data leaves the exception pending";

  try {
    cciRethrowLastException(nullptr);
    // Reached only when the rethrow returns, which it must never do.
    FAIL() << "cciRethrowLastException returned";
  } catch (const HostException &raised) {
    EXPECT_STREQ(raised.what(), "root refused");
  }
  EXPECT_FALSE(hasPendingException());
  EXPECT_NE(cniRootElement(&rc, message.get()), nullptr);
}

// A text of 1000 characters exceeds the record, so it is cut to one less than the size of `bytes`,
// leaving room for the terminator.
TEST_F(FaultInjectionTest, ExceptionDataIsCutToFitTheRecord) {
  setPendingException(std::string(1000, 'e'));
  CciExceptionData data;
  std::memset(&data, 0xFF, sizeof data);
  cciGetLastExceptionData(nullptr, &data);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(data.bytes)), sizeof data.bytes - 1);
  EXPECT_THROW(cciRethrowLastException(nullptr), HostException);
}

// Reading reports CCI_FAILURE and an empty text, but the rethrow must throw all the same, since
// its callers count on it not returning.
TEST_F(FaultInjectionTest, NothingPendingStillRaisesAndSaysSo) {
  int rc = -7;
  CciExceptionData data{};
  cciGetLastExceptionData(&rc, &data);
  EXPECT_EQ(rc, CCI_FAILURE);
  EXPECT_EQ(data.bytes[0], 0);
  try {
    cciRethrowLastException(&rc);
    FAIL() << "cciRethrowLastException returned";
  } catch (const HostException &raised) {
    EXPECT_NE(std::string(raised.what()).find("no exception is pending"), std::string::npos);
  }
}

TEST_F(FaultInjectionTest, AFaultOnTheRethrowStillRaises) {
  injectException(Operation::RethrowLastException, 1, "rethrow refused");
  EXPECT_THROW(
      {
        try {
          cciRethrowLastException(nullptr);
        } catch (const HostException &raised) {
          EXPECT_STREQ(raised.what(), "rethrow refused");
          // Thrown on so that EXPECT_THROW can check the type after the text was checked here.
          throw;
        }
      },
      HostException);
  // Even a fault that is only a code has to come out as an exception, because this operation has
  // no normal return.
  injectFault(Operation::RethrowLastException, 1, CCI_FAILURE);
  EXPECT_THROW(cciRethrowLastException(nullptr), HostException);
}

// Faults are shared by the threads while pending exceptions are not: the fault armed here fires on
// the worker, and only the worker sees the exception.
TEST_F(FaultInjectionTest, PendingExceptionsBelongToTheirThread) {
  OwnedMessage message(createMessage(element(u"Root")));
  injectException(Operation::RootElement, 1, "on the worker");
  std::thread worker([&] {
    int rc = -7;
    cniRootElement(&rc, message.get());
    EXPECT_EQ(rc, RC_EXCEPTION);
    EXPECT_TRUE(hasPendingException());
    // Caught on the worker itself; an exception leaving a thread function would terminate the
    // process.
    EXPECT_THROW(cciRethrowLastException(nullptr), HostException);
    EXPECT_FALSE(hasPendingException());
  });
  worker.join();
  EXPECT_FALSE(hasPendingException());

  // The same in the other direction: an exception pending here is invisible to a new thread.
  setPendingException("on the main thread");
  std::thread other([] { EXPECT_FALSE(hasPendingException()); });
  other.join();
  EXPECT_THROW(cciRethrowLastException(nullptr), HostException);
}

TEST_F(FaultInjectionTest, ClearFaultsAndResetDisarmEverything) {
  OwnedMessage message(createMessage(element(u"Root")));
  injectFault(Operation::RootElement, 1, CCI_FAILURE);
  clearFaults();
  EXPECT_NE(rootOf(message.get()), nullptr);
  injectFault(Operation::RootElement, 1, CCI_FAILURE);
  reset();
  // The message survives the reset, so a null root here could only come from a fault still armed.
  EXPECT_NE(rootOf(message.get()), nullptr);
  // Calls are counted from 1, and a fault cannot carry the success code; both are refused when
  // arming.
  EXPECT_THROW(injectFault(Operation::RootElement, 0, CCI_FAILURE), std::invalid_argument);
  EXPECT_THROW(injectFault(Operation::RootElement, 1, CCI_SUCCESS), std::invalid_argument);
}

}  // namespace
}  // namespace ostrel::host::testing
