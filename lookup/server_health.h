// Per-server health for a Server list of two or more: a server that failed is set aside for a
// quarantine, new connections skip it, and after the quarantine one connection at a time
// probes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "rules/server_list.h"

namespace ostrel {

enum : int {
  // The servers one node keeps a record of; one beyond them is always tried, as without
  // health. A list is typed by hand (or comes from DNS) and is far shorter.
  HEALTH_MOST_SERVERS = 64,
  // The longest URL kept, its terminator included: an ldaps:// URL of a 253-character DNS name
  // and a port fits; a longer one is always tried.
  HEALTH_URL_SIZE = 300,
};

enum : long long {
  // The first quarantine is short, since most faults are a restart; it doubles (with up to an
  // eighth more at random, so that nodes that saw one fault do not probe in step) while the
  // server stays sick, up to the most.
  QUARANTINE_FIRST_MILLISECONDS = 1000,
  QUARANTINE_MOST_MILLISECONDS = 60000,
};

struct ServerRecord {
  char url[HEALTH_URL_SIZE];         // empty: a free record
  long long quarantineMilliseconds;  // 0: sound
  long long setAsideUntil;           // the clock of the calls (answerClockMilliseconds)
  bool probing;                      // a connection is trying it after its quarantine
};

// One per node, shared by its threads; the lock guards every record and is never held over
// directory traffic.
struct ServerHealth {
  std::mutex lock;
  ServerRecord servers[HEALTH_MOST_SERVERS];
  int count = 0;
  uint64_t random = 0;
  // The node's new connections so far, which ServerOrder rotate starts one further along.
  std::atomic<uint64_t> newConnections{0};
};

// Null when no memory was left (the list is then tried as without health).
ServerHealth *createServerHealth();
void destroyServerHealth(ServerHealth *health);

// One new connection's walk: the probes it holds are given back when it goes, reported or
// not, so that the next connection may probe.
struct HealthWalk {
  ServerHealth *health = nullptr;
  int probes[HEALTH_MOST_SERVERS];  // the records this walk probes
  int probeCount = 0;

  HealthWalk() = default;
  HealthWalk(const HealthWalk &) = delete;
  HealthWalk &operator=(const HealthWalk &) = delete;
  ~HealthWalk();
};

// The order in which a new connection tries the `count` servers of `urls` at `now`, walking
// from the index `start` to the end and on from the beginning: into `order` (room for
// `count`), the indices of the servers not set aside, in walk order. A server whose quarantine
// is over is among them when no other connection probes it, and this walk then probes it.
// When every server is set aside, every index in walk order, as without health; so too for a
// list of one server, which is never set aside. Gives the number of indices written.
size_t orderServers(ServerHealth &health, const char *const *urls, size_t count, size_t start,
                    long long now, size_t *order, HealthWalk &walk);

// What this walk's connection to `url` found at `now`. An answer clears the server. A failure
// sets a sound server aside for the first quarantine, and one whose quarantine was over for
// twice the last; one still set aside stays as it is.
void noteServerOutcome(HealthWalk &walk, const char *url, ServerOutcome outcome, long long now);

}  // namespace ostrel
