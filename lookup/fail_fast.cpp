// Failing fast: a node's memory that its directory was out of reach, and the waits after it.
#include "lookup/fail_fast.h"

#include <new>

#include "lookup/node_slot.h"
#include "rules/random_numbers.h"

namespace ostrel {

namespace {

// The wait doubles up to this many times the node's FailFastSeconds.
constexpr long long MOST_WAIT_FACTOR = 8;

// Enough to keep several nodes that lost one directory from probing it in step.
uint64_t nextJitter(FailFastState &state, long long now) {
  if (state.jitter == 0) state.jitter = static_cast<uint64_t>(now) * 2654435761u | 1;
  return nextRandom(state.jitter);
}

void endWait(FailFastState &state) {
  state.down.store(false, std::memory_order_relaxed);
  state.waitMilliseconds = 0;
  state.probing = false;
}

}  // namespace

FailFastState *nodeFailFast(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(
      &context->failFast, [] { return new (std::nothrow) FailFastState; }, destroyFailFast);
}

void destroyFailFast(FailFastState *state) { delete state; }

FailFastTurn::~FailFastTurn() {
  if (state == nullptr || !probe) return;
  std::lock_guard<std::mutex> guard(state->lock);
  state->probing = false;
}

bool mayTryDirectory(FailFastState &state, uint64_t generation, long long now, FailFastTurn &turn) {
  turn.state = &state;
  turn.generation = generation;
  // The directory was reachable at the last try: no lock on the way of a sound directory.
  if (!state.down.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.generation != generation) {
    // Other settings, perhaps another server: what was learnt no longer holds.
    state.generation = generation;
    endWait(state);
    return true;
  }
  if (!state.down.load(std::memory_order_relaxed)) return true;
  if (now < state.retryAt || state.probing) return false;
  state.probing = true;
  turn.probe = true;
  return true;
}

void reportReach(FailFastTurn &turn, TryOutcome outcome, int failFastSeconds, long long now) {
  const bool serverReached = outcome == TRY_ANSWERED;
  FailFastState *state = turn.state;
  if (state == nullptr) return;
  if (serverReached && !turn.probe && !state->down.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(state->lock);
  const bool probe = turn.probe;
  turn.probe = false;
  if (probe) state->probing = false;
  if (state->generation != turn.generation) {
    state->generation = turn.generation;
    endWait(*state);
  }
  if (serverReached) {
    endWait(*state);
    return;
  }
  // Messages that set out before the directory was found down change nothing; the probe
  // that finds it still down doubles the wait.
  if (state->down.load(std::memory_order_relaxed) && !probe) return;
  const long long first = static_cast<long long>(failFastSeconds) * 1000;
  long long wait = first;
  if (probe && outcome == TRY_TIMED_OUT && state->waitMilliseconds > 0) {
    wait = 2 * state->waitMilliseconds;
    wait += static_cast<long long>(nextJitter(*state, now) % static_cast<uint64_t>(wait / 8 + 1));
  }
  if (wait > MOST_WAIT_FACTOR * first) wait = MOST_WAIT_FACTOR * first;
  state->waitMilliseconds = wait;
  state->retryAt = now + wait;
  state->down.store(true, std::memory_order_release);
}

}  // namespace ostrel
