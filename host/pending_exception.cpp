// The exception pending on each thread: set by a failing call, raised again on request.
#include "host/pending_exception.hpp"

#include <utility>

#include "host/host.hpp"

namespace ostrel::host {

namespace {

// Per thread, as in a broker: an exception belongs to the flow thread whose call failed.
thread_local std::optional<std::string> pending;

}  // namespace

void setPendingException(std::string what) { pending = std::move(what); }

bool hasPendingException() { return pending.has_value(); }

const std::optional<std::string> &pendingException() noexcept { return pending; }

std::optional<std::string> takePendingException() noexcept {
  std::optional<std::string> taken = std::move(pending);
  pending.reset();
  return taken;
}

}  // namespace ostrel::host
