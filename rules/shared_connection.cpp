// Waiting for answers on a shared connection: libldap asked without waiting, the socket polled
// by one thread at a time.
#include "rules/shared_connection.h"

#include <poll.h>

#include <chrono>

#include "rules/node_clocks.h"

namespace ostrel {

namespace {

// Whether the socket has something for libldap (data, the server's close, an error).
bool socketReadable(int descriptor, int milliseconds) {
  pollfd watched = {descriptor, POLLIN, 0};
  return poll(&watched, 1, milliseconds) > 0;
}

// The next wait: one slice, or what is left before the deadline; false when none is left.
bool nextWait(bool bounded, long long deadline, int *milliseconds) {
  *milliseconds = SHARED_POLL_MILLISECONDS;
  if (!bounded) return true;
  const long long left = deadline - monotonicMicroseconds();
  if (left <= 0) return false;
  if (left < static_cast<long long>(SHARED_POLL_MILLISECONDS) * 1000)
    *milliseconds = static_cast<int>((left + 999) / 1000);
  return true;
}

}  // namespace

bool startSharedConnection(SharedConnection &shared, LDAP *handle) {
  int descriptor = -1;
  if (ldap_get_option(handle, LDAP_OPT_DESC, &descriptor) != LDAP_OPT_SUCCESS || descriptor < 0)
    return false;
  shared.handle = handle;
  shared.descriptor = descriptor;
  return true;
}

uint64_t sharedReads(SharedConnection &shared) {
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.reads;
}

int awaitSharedResult(SharedConnection &shared, int messageId, bool bounded, long long deadline,
                      const uint64_t *readsBeforeSend, LDAPMessage **received) {
  std::unique_lock<std::mutex> guard(shared.lock);
  // Right after the send the answer is hardly ever there: libldap is asked at once only when
  // someone read the socket since.
  uint64_t expected = readsBeforeSend != nullptr ? *readsBeforeSend : shared.reads;
  bool ask = readsBeforeSend == nullptr || shared.reads != expected;
  bool polled = false;  // this thread is the one that polled, and reads now
  for (;;) {
    if (ask || polled) {
      const uint64_t seen = shared.reads;
      guard.unlock();
      // Only a call made while the socket had something may have taken in others' answers:
      // only then are they woken, so that threads with nothing to read do not wake each other.
      const bool readable = socketReadable(shared.descriptor, 0);
      timeval zero = {0, 0};
      const int type = ldap_result(shared.handle, messageId, LDAP_MSG_RECEIVED, &zero, received);
      guard.lock();
      expected = readable ? seen + 1 : seen;
      if (readable) ++shared.reads;
      // The poller gives up its turn only once it read what woke it: the others wake once.
      if (polled) shared.polling = false;
      if (readable || polled) shared.changed.notify_all();
      polled = false;
      if (type != 0) return type;
    }
    ask = true;
    int milliseconds = 0;
    if (!nextWait(bounded, deadline, &milliseconds)) return 0;
    if (shared.reads != expected) continue;  // another read meanwhile: ask again
    if (!shared.polling) {
      shared.polling = true;
      polled = true;
      guard.unlock();
      socketReadable(shared.descriptor, milliseconds);  // outside every lock: sends go on
      guard.lock();
    } else {
      shared.changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                              [&] { return shared.reads != expected || !shared.polling; });
    }
  }
}

}  // namespace ostrel
