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

// Whether a call of ldap_result has something to read: bytes that libldap read ahead but has
// not decoded yet (the socket then shows nothing), or bytes on the socket. Asked under the
// connection's lock, so that no read moves the read-ahead buffer meanwhile.
bool somethingToRead(const SharedConnection &shared) {
  return ber_sockbuf_ctrl(shared.buffer, LBER_SB_OPT_DATA_READY, nullptr) > 0 ||
         socketReadable(shared.descriptor, 0);
}

}  // namespace

bool startSharedConnection(SharedConnection &shared, LDAP *handle) {
  int descriptor = -1;
  Sockbuf *buffer = nullptr;
  if (ldap_get_option(handle, LDAP_OPT_DESC, &descriptor) != LDAP_OPT_SUCCESS || descriptor < 0)
    return false;
  if (ldap_get_option(handle, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS || buffer == nullptr)
    return false;
  shared.handle = handle;
  shared.buffer = buffer;
  shared.descriptor = descriptor;
  return true;
}

std::unique_lock<std::mutex> holdForSending(SharedConnection *shared) {
  return shared != nullptr ? std::unique_lock<std::mutex>(shared->lock)
                           : std::unique_lock<std::mutex>();
}

int awaitSharedResult(SharedConnection &shared, int messageId, bool bounded, long long deadline,
                      const uint64_t *readsBeforeSend, LDAPMessage **received) {
  std::unique_lock<std::mutex> guard(shared.lock);
  timeval zero = {0, 0};
  // Right after the send the answer is hardly ever there: libldap's queue of others' answers is
  // looked at first only when someone read since.
  bool ask = readsBeforeSend == nullptr || shared.reads != *readsBeforeSend;
  bool poller = false;  // this search polls the socket for all until it leaves
  // Every way out: a poller hands its place to a sleeper, and so does a sleeper woken for that
  // place that found its own answer instead, so that someone polls while searches wait.
  const auto leave = [&](int type) {
    if (poller) shared.polling = false;
    if (!shared.polling && shared.sleepers > 0) shared.changed.notify_one();
    return type;
  };
  // One call of libldap, under the lock; a failure marks the connection broken for everyone.
  const auto result = [&] {
    const int type = ldap_result(shared.handle, messageId, LDAP_MSG_RECEIVED, &zero, received);
    if (type < 0) {
      shared.broken = true;
      shared.changed.notify_all();
    }
    return type;
  };
  for (;;) {
    if (shared.broken) return leave(-1);
    if (ask) {
      const int type = result();
      if (type != 0) return leave(type);
    }
    // What has arrived is read one answer a call until this search's part comes or nothing is
    // left. A read that took in others' answers wakes the sleepers, once, and only when there
    // are any: a wake-up costs more than the read.
    bool readForOthers = false;
    int type = 0;
    while (type == 0 && somethingToRead(shared)) {
      type = result();
      ++shared.reads;
      readForOthers = readForOthers || type == 0;
    }
    if (readForOthers && shared.sleepers > 0) shared.changed.notify_all();
    if (type != 0) return leave(type);
    int milliseconds = 0;
    if (!nextWait(bounded, deadline, &milliseconds)) return leave(0);
    // Whoever reads meanwhile may take in this search's answer: then libldap is asked again.
    const uint64_t seen = shared.reads;
    if (!shared.polling || poller) {
      // The poller stays the poller across its polls; the socket's readiness wakes it, and
      // the sleepers only when it leaves.
      shared.polling = true;
      poller = true;
      guard.unlock();
      socketReadable(shared.descriptor, milliseconds);  // outside every lock: sends go on
      guard.lock();
    } else {
      ++shared.sleepers;
      shared.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
        return shared.reads != seen || !shared.polling || shared.broken;
      });
      --shared.sleepers;
    }
    ask = shared.reads != seen;
  }
}

}  // namespace ostrel
