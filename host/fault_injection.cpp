// Injected faults: the nth call of an operation fails with a given code or a pending exception.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/call_record.hpp"

namespace ostrel::host {

namespace {

struct Fault {
  unsigned remaining;  // calls until it fires, this one included
  int code;
  std::optional<std::string> what;  // pending exception text, for RC_EXCEPTION faults
};

struct Faults {
  std::mutex mutex;
  std::array<std::vector<Fault>, OPERATION_COUNT> armed;
};

Faults &faults() {
  static Faults instance;
  return instance;
}

void arm(Operation operation, unsigned nth, int code, std::optional<std::string> what) {
  if (nth == 0) throw std::invalid_argument("a fault fires on call 1 or later");
  if (code == CCI_SUCCESS) throw std::invalid_argument("a fault needs a non-zero code");
  std::size_t index = detail::operationIndex(operation);
  Faults &state = faults();
  std::lock_guard lock(state.mutex);
  state.armed[index].push_back({nth, code, std::move(what)});
  detail::armedFaults.fetch_add(1, std::memory_order_release);
}

}  // namespace

std::atomic<unsigned> detail::armedFaults{0};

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
  detail::armedFaults.store(0, std::memory_order_release);
}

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
    auto spent = std::remove_if(armed.begin(), armed.end(),
                                [](const Fault &fault) { return fault.remaining == 0; });
    detail::armedFaults.fetch_sub(unsigned(armed.end() - spent), std::memory_order_release);
    armed.erase(spent, armed.end());
  }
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

}  // namespace ostrel::host
