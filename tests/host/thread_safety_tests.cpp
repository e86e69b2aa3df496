// Several threads at once on one host: messages built, copied, propagated and deleted while
// others log and make terminals.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

using ThreadSafetyTest = HostTest;

TEST_F(ThreadSafetyTest, ThreadsBuildCopyPropagateAndDeleteMessagesTogether) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 300;
  CciTerminal *out = cniCreateOutputTerminal(nullptr, createNodeObject(u"shared"), u"out");
  std::atomic<int> delivered{0};
  // The receiver runs on whichever threads propagate, possibly several at once, so it touches only
  // an atomic. Three children are those of the sample tree plus the added "Entry"; a delivery with
  // any other number isn't counted.
  attach(out, [&](const Delivery &delivery) {
    if (delivery.message.children.size() == 3) ++delivered;
  });
  OwnedMessage shared(createMessage(sampleTree()));  // read by every thread
  CciMessageContext *sharedContext = cniGetMessageContext(nullptr, shared.get());

  std::vector<std::thread> threads;
  // Problems inside the threads are counted here and checked once, after the join.
  std::atomic<int> failures{0};
  for (int t = 0; t < THREADS; ++t) {
    // The loop variable is captured by value, because it changes while the threads run; the rest
    // is shared by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      // One digit names the node, which works for up to ten threads.
      CciNode *node = createNodeObject(u"node" + std::u16string(1, char16_t(u'0' + t)));
      for (int round = 0; round < ROUNDS; ++round) {
        int rc = 0;
        CciMessage *output = cniCreateMessage(&rc, sharedContext);
        CciElement *root = cniRootElement(&rc, output);
        // All threads read the same source tree here, while each writes only to the message it has
        // just made.
        cniCopyElementTree(&rc, cniRootElement(nullptr, shared.get()), root);
        CciElement *added = cniCreateElementAsLastChild(&rc, root);
        cniSetElementName(&rc, added, u"Entry");
        cniSetElementCharacterValue(&rc, added, u"value", 5);
        if (nameOf(added) != u"Entry" || rc != CCI_SUCCESS) ++failures;
        cniPropagate(&rc, out, nullptr, nullptr, output);
        cciLog(nullptr, LOG_TYPE_INFORMATION, "Ostrel", 976, u"", u"Quenvar2", 0, "done", nullptr);
        // Happens in rounds 0, 50, 100, 150, 200 and 250, so each thread adds six terminals while
        // others propagate.
        if (round % 50 == 0) cniCreateOutputTerminal(nullptr, node, u"failure");
        cniDeleteMessage(nullptr, output);
      }
    });
  }
  // Everything below reads the shared results, so all threads must have ended first.
  for (std::thread &thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  // 8 threads of 300 rounds make 2400 deliveries, and as many log entries, so a single lost update
  // shows.
  EXPECT_EQ(delivered.load(), THREADS * ROUNDS);
  EXPECT_EQ(logEntries().size(), std::size_t(THREADS * ROUNDS));
  // The source must come through all the concurrent copying unchanged.
  EXPECT_EQ(messageTree(shared.get()), sampleTree());
}

}  // namespace
}  // namespace ostrel::host::testing
