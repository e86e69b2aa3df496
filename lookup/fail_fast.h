// Failing fast while no server of the node's list can be reached: "failure" without a try,
// for a wait that doubles while the directory stays down and each try costs the time-out, and
// one message at a time to probe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "node/node_context.h"

namespace ostrel {

// One per node context, made at the first message that fails fast, shared by its threads.
struct FailFastState {
  std::mutex lock;
  std::atomic<bool> down{false};  // written under the lock, read without it
  long long retryAt = 0;          // answerClockMilliseconds
  long long waitMilliseconds = 0;
  bool probing = false;  // a message is trying the directory after the wait
  uint64_t generation = 0;
  uint64_t jitter = 0;  // a little randomness for the waits after the first
};

// Null when no memory was left (the node then tries the directory with every message).
FailFastState *nodeFailFast(NodeContext *context);
// The module never calls it (the state lives as long as its context); tests do.
void destroyFailFast(FailFastState *state);

// One message's leave to try the directory. A probe's leave is given back when it goes,
// reported or not, so that the next message may probe.
struct FailFastTurn {
  FailFastState *state = nullptr;
  uint64_t generation = 0;
  bool probe = false;

  FailFastTurn() = default;
  FailFastTurn(const FailFastTurn &) = delete;
  FailFastTurn &operator=(const FailFastTurn &) = delete;
  ~FailFastTurn();
};

// False when the message must go to "failure" untried: the directory was found down at
// most the wait ago, or another message is probing it.
bool mayTryDirectory(FailFastState &state, uint64_t generation, long long now, FailFastTurn &turn);

// How a try ended: a server answered (even with a refusal of the bind or the search), or no
// server of the list could be reached, each refusing at once or each given up at the time-out.
enum TryOutcome { TRY_ANSWERED, TRY_REFUSED, TRY_TIMED_OUT };

// What the try found: no server reachable starts the wait; a probe that finds the directory
// still down doubles it when the try waited out the time-out, and keeps it at FailFastSeconds
// when it was refused, since such a try costs next to nothing and the next one should come as
// soon as the directory is back. A server that answered ends the wait. A try that stopped
// before it reached out is not reported.
void reportReach(FailFastTurn &turn, TryOutcome outcome, int failFastSeconds, long long now);

}  // namespace ostrel
