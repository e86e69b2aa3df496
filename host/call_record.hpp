// What every interface operation does first and last: fire an injected fault, write the
// return-code slot, append to the journal.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace ostrel::host {

namespace detail {
// Read without a lock on every call: the whole cost of faults and journal while both are off.
extern std::atomic<unsigned> armedFaults;
extern std::atomic<bool> journalOn;
int fireFault(Operation operation) noexcept;
// The operation's place in the tables indexed by operation; throws for an unknown one.
std::size_t operationIndex(Operation operation);
}  // namespace detail

// The code with which this call of `operation` fails by injection, or 0. An exception fault
// leaves its text pending on the calling thread.
inline int firedFault(Operation operation) noexcept {
  if (detail::armedFaults.load(std::memory_order_acquire) == 0) return 0;
  return detail::fireFault(operation);
}

inline bool journaling() noexcept { return detail::journalOn.load(std::memory_order_acquire); }
void appendJournal(Operation operation, const void *handle, std::u16string_view text,
                   int rc) noexcept;
void appendJournal(Operation operation, const void *handle, std::string_view narrowText,
                   int rc) noexcept;

// Writes `code` to the slot (a null slot is left alone) and journals the call.
template <typename Text = std::u16string_view>
inline void finish(int *rc, int code, Operation operation, const void *handle,
                   const Text &text = Text()) noexcept {
  if (rc) *rc = code;
  if (journaling()) appendJournal(operation, handle, text, code);
}

// finish, then the call's result: for the early ways out of an operation.
template <typename Result, typename Text = std::u16string_view>
inline Result failed(int *rc, int code, Operation operation, const void *handle, Result result,
                     const Text &text = Text()) noexcept {
  finish(rc, code, operation, handle, text);
  return result;
}

}  // namespace ostrel::host
