// A directory that resets or closes the connection mid-exchange: the process survives, every
// message goes to "failure", and no descriptor, message or block is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "testbed/fake_directory.hpp"
#include "testbed/process_resources.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

constexpr int ROUNDS = 100;  // messages per kind of fault

const host::Tree INPUT{u"Root",
                       ELEMENT_TYPE_NAME,
                       std::nullopt,
                       {{u"Body", host::ELEMENT_TYPE_NAME_VALUE, u"payload", {}}}};

struct PeerFault {
  const char *name;
  Behaviour behaviour;
  std::u16string_view terminal = u"failure";
};

const PeerFault PEER_FAULTS[] = {
    {"reset on connecting", Behaviour::ResetAtConnect},
    {"reset during the bind", Behaviour::ResetAtBind},
    {"reset during the search", Behaviour::ResetAtSearch},
    {"reset inside the first entry", Behaviour::ResetInEntry},
    {"reset before the search's end", Behaviour::ResetBeforeDone},
    {"orderly close after the bind", Behaviour::CloseAfterBind},
    // The reset races the end of the search: the message may get out whole, or fail.
    {"reset after the search, before the unbind", Behaviour::ResetAtUnbind, u"either"},
};

// The server closes its end a moment after the client's last call returned.
void awaitServerClosed(const FakeDirectory &server, unsigned expected) {
  for (int i = 0; i < 500 && server.closed() < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(PeerFaults, EveryFaultRoutesToFailureAndLeavesNothingBehind) {
  // The proof is void if something already ignores SIGPIPE for the whole process.
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL);

  testing::CollectedNode rig(baseSettings(), u"reliability");
  // libldap reads its configuration on first use; count descriptors after that.
  rig.node().evaluate(INPUT);
  rig.takeDeliveries();
  const std::size_t descriptors = openDescriptorCount();
  const std::size_t messages = host::liveMessageCount();

  for (const PeerFault &fault : PEER_FAULTS) {
    SCOPED_TRACE(fault.name);
    FakeDirectory server(FakeScript(fault.behaviour));
    host::NodeSettings settings = baseSettings();
    settings[u"Port"] = host::widen(std::to_string(server.port()));
    rig.configure(settings);
    for (int round = 0; round < ROUNDS; ++round) rig.node().evaluate(INPUT);

    std::vector<host::Delivery> deliveries = rig.takeDeliveries();
    EXPECT_EQ(deliveries.size(), static_cast<std::size_t>(ROUNDS));
    for (const host::Delivery &delivery : deliveries) {
      if (fault.terminal != u"either") {
        EXPECT_EQ(delivery.terminalName, fault.terminal);
      }
      ASSERT_EQ(delivery.message.children.size(), 2u) << host::describe(delivery.message);
      EXPECT_EQ(delivery.message.children[0], INPUT.children[0]);
      // The entry the server sent in full on "out", none at all on "failure".
      EXPECT_EQ(delivery.message.children[1].children.size(),
                delivery.terminalName == u"out" ? 1u : 0u);
    }
    awaitServerClosed(server, ROUNDS);
    EXPECT_EQ(server.accepted(), static_cast<unsigned>(ROUNDS)) << "one connection per message";
    EXPECT_EQ(server.closed(), server.accepted());
  }
  EXPECT_EQ(openDescriptorCount(), descriptors);
  EXPECT_EQ(host::liveMessageCount(), messages);
}

}  // namespace
}  // namespace ostrel::reliability
