// One bound connection that several searches use at once, each waiting for its own answers.
#pragma once

#include <ldap.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel {

// libldap serialises the calls on one handle, and ldap_result holds that serialisation for as
// long as it waits: a search sent while another thread waits there is held back until that
// wait ends. So no thread ever waits inside libldap on a shared connection. libldap is asked
// only without waiting (ldap_result with a zero time-out, which reads one answer and keeps the
// others' for them), always under `lock`, so that what libldap has read ahead of the socket can
// be looked at between those calls; the waiting itself is done here, outside libldap: one
// thread at a time polls the socket, and keeps polling until its own answer came, the others
// sleep until someone read something for them or the poller left. A wake-up is made only for
// a sleeper, since on a loaded machine each costs more than the read it follows. Every wait
// is bounded by the waiter's own deadline.
struct SharedConnection {
  LDAP *handle = nullptr;
  Sockbuf *buffer = nullptr;        // the connection's socket buffer, with libldap's read-ahead
  int descriptor = -1;              // the connection's socket
  std::mutex lock;                  // held around every ldap_result call on the handle
  std::condition_variable changed;  // something was read, or the poller stopped polling
  uint64_t reads = 0;               // reads that may have taken in others' answers
  int sleepers = 0;                 // searches asleep on `changed`: none, no wake-up
  bool polling = false;             // a thread polls the socket, for as long as it waits
  // libldap said the connection failed. It has then closed the socket (whose number another
  // connection may be given at once) and taken its layers down, and a further read on the
  // handle would go through what it took down: nothing is asked of the handle again.
  bool broken = false;
};

// The longest that one poll of the socket, or one sleep beside it, lasts before the waiter
// looks again: it bounds how late a waiter sees its own deadline, and costs a few wake-ups a
// second on a slow search.
enum : int { SHARED_POLL_MILLISECONDS = 10 };

// Makes `shared` the waiting place of bound `handle`; false when it has no socket.
bool startSharedConnection(SharedConnection &shared, LDAP *handle);

// `shared`'s lock, held while a request is sent on its handle (a search, an abandon), which is
// sent only while the connection is not `broken`; nothing held when there is no shared
// connection. A send that finds the connection broken makes
// libldap take down the socket's layers, which no read on another thread may be inside.
std::unique_lock<std::mutex> holdForSending(SharedConnection *shared);

// The next part of the answer to `messageId` on `shared`, as ldap_result with
// LDAP_MSG_RECEIVED gives it: > 0 with `*received` set, 0 when `deadline` (microseconds on the
// monotonic clock, when `bounded`) came first, -1 when the connection failed. For the first
// part, `readsBeforeSend` (`reads` as the request went out, under the lock) spares asking libldap
// before the first wait; null asks at once, as a later part needs.
int awaitSharedResult(SharedConnection &shared, int messageId, bool bounded, long long deadline,
                      const uint64_t *readsBeforeSend, LDAPMessage **received);

}  // namespace ostrel
