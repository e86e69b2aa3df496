// Fault injection and the journal of interface calls.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/call_record.hpp"
#include "host/text_buffers.hpp"

namespace ostrel::host {

namespace {

// Fires once: the call that brings `remaining` to 0 also removes the entry.
struct Fault {
  unsigned remaining;  // calls until it fires, this one included
  int code;
  // Empty for faults armed through injectFault, even with the code RC_EXCEPTION; such a fault
  // leaves the pending exception as it is.
  std::optional<std::string> what;  // pending exception text, for RC_EXCEPTION faults
};

// One list per operation, kept in arming order, which decides which fault wins a tie. The single
// mutex guards all the lists.
struct Faults {
  std::mutex mutex;
  std::array<std::vector<Fault>, OPERATION_COUNT> armed;
};

// Built on first use, so arming a fault during static initialization in another source file finds
// it ready.
Faults &faults() {
  static Faults instance;
  return instance;
}

struct Journal {
  std::mutex mutex;
  std::vector<JournalEntry> entries;
};

Journal &journalState() {
  static Journal instance;
  return instance;
}

// Indexed by the numeric value of Operation, so the order here must follow the enumerators. A
// missing name would shift the later ones and leave an empty one at the end.
constexpr std::array<std::string_view, OPERATION_COUNT> OPERATION_NAMES = {
    "cniCreateNodeFactory",
    "cniDefineNodeClass",
    "cniCreateInputTerminal",
    "cniCreateOutputTerminal",
    "cniRootElement",
    "cniFirstChild",
    "cniNextSibling",
    "cniElementName",
    "cniElementCharacterValue",
    "cniGetMessageContext",
    "cniCreateMessage",
    "cniCopyElementTree",
    "cniCreateElementAsLastChild",
    "cniSetElementName",
    "cniSetElementType",
    "cniSetElementCharacterValue",
    "cniWriteBuffer",
    "cniIsTerminalAttached",
    "cniPropagate",
    "cniDeleteMessage",
    "cciLog",
    "cciGetLastExceptionData",
    "cciRethrowLastException",
};

std::size_t indexOf(Operation operation) {
  auto index = static_cast<std::size_t>(operation);
  if (index >= OPERATION_COUNT) throw std::invalid_argument("unknown host operation");
  return index;
}

// Counting starts at the moment of arming: nth 3 lets two further calls pass and fails the third.
// An nth of 0 would wrap round on its first decrement, and a code of 0 would look like fireFault's
// answer for no fault.
void arm(Operation operation, unsigned nth, int code, std::optional<std::string> what) {
  if (nth == 0) throw std::invalid_argument("a fault fires on call 1 or later");
  if (code == CCI_SUCCESS) throw std::invalid_argument("a fault needs a non-zero code");
  std::size_t index = indexOf(operation);
  Faults &state = faults();
  std::lock_guard lock(state.mutex);
  state.armed[index].push_back({nth, code, std::move(what)});
  // Raised under the lock, so the counter matches the total length of the lists whenever the mutex
  // is free.
  detail::armedFaults.fetch_add(1, std::memory_order_release);
}

}  // namespace

std::atomic<unsigned> detail::armedFaults{0};
std::atomic<bool> detail::journalOn{false};

std::string_view operationName(Operation operation) { return OPERATION_NAMES[indexOf(operation)]; }

void injectFault(Operation operation, unsigned nth, int code) {
  arm(operation, nth, code, std::nullopt);
}

void injectException(Operation operation, unsigned nth, std::string what) {
  arm(operation, nth, RC_EXCEPTION, std::move(what));
}

void clearFaults() {
  Faults &state = faults();
  std::lock_guard lock(state.mutex);
  for (std::vector<Fault> &armed : state.armed) armed.clear();
  // Set while the lock is still held; otherwise a fault armed in between would be in its list but
  // not in the count.
  detail::armedFaults.store(0, std::memory_order_release);
}

// Returns the code of the fault that fires, or 0. The index is cast without indexOf's check,
// because a throw from this noexcept function would end the process; callers must pass a real
// operation.
int detail::fireFault(Operation operation) noexcept {
  auto index = static_cast<std::size_t>(operation);
  Faults &state = faults();
  std::optional<Fault> fired;
  {
    std::lock_guard lock(state.mutex);
    std::vector<Fault> &armed = state.armed[index];
    // Every armed fault counts this call; when two reach it together the earlier one wins.
    for (Fault &fault : armed)
      if (--fault.remaining == 0 && !fired) fired = std::move(fault);
    // Takes out the losers of a tie as well. Two faults armed with nth 2 both reach 0 on the
    // second call: the first fires, the second goes unused, and the counter drops by 2.
    auto spent = std::remove_if(armed.begin(), armed.end(),
                                [](const Fault &fault) { return fault.remaining == 0; });
    detail::armedFaults.fetch_sub(unsigned(armed.end() - spent), std::memory_order_release);
    armed.erase(spent, armed.end());
  }
  // From here on the fault is a local copy, so the pending exception is set without holding the
  // mutex.
  if (!fired) return 0;
  if (fired->what) {
    try {
      setPendingException(std::move(*fired->what));
    } catch (...) {
      // No memory for the text: the call still fails with its code.
    }
  }
  return fired->code;
}

// Switching the journal off keeps the entries already made; only clearJournal drops them.
void setJournaling(bool on) { detail::journalOn.store(on, std::memory_order_release); }

void appendJournal(Operation operation, const void *handle, std::u16string_view text,
                   int rc) noexcept {
  Journal &state = journalState();
  try {
    // The entry, with its copy of the text, is built before locking, so other threads wait only
    // for the push.
    JournalEntry entry{operation, handle, std::u16string(text), rc};
    std::lock_guard lock(state.mutex);
    state.entries.push_back(std::move(entry));
  } catch (...) {
    // A journal short of memory loses the entry rather than failing the call it records.
  }
}

void appendJournal(Operation operation, const void *handle, std::string_view narrowText,
                   int rc) noexcept {
  // Widening allocates before the other overload's own handler is entered, so it needs one here to
  // keep the noexcept promise.
  try {
    appendJournal(operation, handle, widen(narrowText), rc);
  } catch (...) {
  }
}

// Returns a copy, which later calls and clearJournal do not affect.
std::vector<JournalEntry> journal() {
  Journal &state = journalState();
  std::lock_guard lock(state.mutex);
  return state.entries;
}

void clearJournal() {
  Journal &state = journalState();
  std::lock_guard lock(state.mutex);
  state.entries.clear();
}

}  // namespace ostrel::host
