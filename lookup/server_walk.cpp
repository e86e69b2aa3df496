// Where a new connection of the node starts on its list, and the servers it passes by.
#include "lookup/server_walk.h"

#include <atomic>

#include "lookup/node_slot.h"
#include "lookup/srv_answers.h"
#include "rules/node_clocks.h"
#include "rules/random_numbers.h"

namespace ostrel {

namespace {

bool holdsIndex(const size_t *order, size_t length, size_t index) {
  for (size_t i = 0; i < length; ++i)
    if (order[i] == index) return true;
  return false;
}

// The servers set aside go after the `chosen` ones, in walk order: should every other server
// fail, one of them may be back, and the connection is not lost for want of trying it.
size_t withSetAsideLast(size_t *order, size_t chosen, size_t count, size_t start) {
  size_t length = chosen;
  for (size_t step = 0; step < count && length < count; ++step) {
    const size_t index = (start + step) % count;
    if (!holdsIndex(order, chosen, index)) order[length++] = index;
  }
  return length;
}

size_t orderWalk(void *context, const char *const *urls, size_t count, size_t *order) {
  NodeServerWalk &walk = *static_cast<NodeServerWalk *>(context);
  ServerHealth *health = count >= 2 ? nodeServerHealth(walk.node) : nullptr;
  if (health == nullptr) {
    for (size_t i = 0; i < count; ++i) order[i] = i;
    return count;
  }
  uint64_t number = 0;
  uint64_t random = 0;
  if (walk.order == SERVER_ORDER_ROTATED)
    number = health->newConnections.fetch_add(1, std::memory_order_relaxed);
  if (walk.order == SERVER_ORDER_AT_RANDOM) random = randomSeed();
  const size_t start = walkStart(walk.order, count, number, random);
  const size_t chosen =
      orderServers(*health, urls, count, start, answerClockMilliseconds(), order, walk.health);
  return withSetAsideLast(order, chosen, count, start);
}

void reportOutcome(void *context, const char *url, ServerOutcome outcome) {
  NodeServerWalk &walk = *static_cast<NodeServerWalk *>(context);
  noteServerOutcome(walk.health, url, outcome, answerClockMilliseconds());
}

SrvStatus resolveForNode(void *context, const char *domain, SrvRecords &records) {
  NodeServerWalk &walk = *static_cast<NodeServerWalk *>(context);
  SrvAnswers *answers = nodeSrvAnswers(walk.node);
  if (answers == nullptr) {
    uint64_t random = randomSeed();
    return resolveOrdered(domain, records, random);
  }
  return nodeSrvRecords(*answers, domain, records, answerClockMilliseconds());
}

}  // namespace

ServerHealth *nodeServerHealth(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(&context->serverHealth, createServerHealth, destroyServerHealth);
}

NodeServerWalk::NodeServerWalk(NodeContext *walkedNode, ServerOrder walkOrder)
    : node(walkedNode),
      order(walkOrder),
      health(),
      guide{orderWalk, reportOutcome, this},
      srvSource{resolveForNode, this} {}

}  // namespace ostrel
