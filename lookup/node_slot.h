// A piece of a node's state that the first message needing it makes, shared by every thread.
#pragma once

namespace ostrel {

// What `*slot` holds, made with `make` when it holds nothing yet; null when `make` gives null.
// Two threads may make one at once: the first to install its own wins and the other's is
// released with `release`, so that the context needs no lock of its own for this.
template <typename T, typename Make, typename Release>
T *nodeSlot(T **slot, Make make, Release release) {
  T *held = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (held != nullptr) return held;
  T *made = make();
  if (made == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(slot, &held, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return made;
  }
  release(made);
  return held;
}

}  // namespace ostrel
