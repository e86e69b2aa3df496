// Quarantines of the servers of a list: records keyed by URL, probes one at a time.
#include "lookup/server_health.h"

#include <cstring>
#include <new>

#include "rules/random_numbers.h"

namespace ostrel {

namespace {

// The record of `url`, or -1.
int findServer(const ServerHealth &health, const char *url) {
  for (int i = 0; i < health.count; ++i)
    if (std::strcmp(health.servers[i].url, url) == 0) return i;
  return -1;
}

// A record for `url`: a free one, else one of a sound server that nobody probes (its record
// says nothing); -1 when the URL is too long or every record holds a sick server.
int recordServer(ServerHealth &health, const char *url) {
  // The >= leaves room for the terminator that strcpy writes below: 299 characters fit, 300 do
  // not.
  if (std::strlen(url) >= HEALTH_URL_SIZE) return -1;
  int slot = -1;
  if (health.count < HEALTH_MOST_SERVERS) {
    slot = health.count++;
  } else {
    // A record under probe is passed over even when sound, since a walk holds its index and would
    // later clear the flag of whatever server had taken the slot.
    for (int i = 0; i < health.count && slot < 0; ++i)
      if (health.servers[i].quarantineMilliseconds == 0 && !health.servers[i].probing) slot = i;
    if (slot < 0) return -1;
  }
  ServerRecord &record = health.servers[slot];
  std::strcpy(record.url, url);
  record.quarantineMilliseconds = 0;
  record.setAsideUntil = 0;
  record.probing = false;
  return slot;
}

// Needs the lock held. A record this walk does not probe is left alone, so one connection's report
// cannot end another's probe.
void releaseProbe(HealthWalk &walk, int record) {
  for (int i = 0; i < walk.probeCount; ++i) {
    if (walk.probes[i] != record) continue;
    walk.health->servers[record].probing = false;
    walk.probes[i] = walk.probes[--walk.probeCount];
    return;
  }
}

// With a last of 1000 the result is 2000 plus 0 to 250; with 40000 the doubled 80000 is cut to
// 60000. A random state of 0 means not yet seeded.
long long nextQuarantine(ServerHealth &health, long long last) {
  if (last == 0) return QUARANTINE_FIRST_MILLISECONDS;
  long long next = 2 * last;
  if (health.random == 0) health.random = randomSeed();
  next += static_cast<long long>(nextRandom(health.random) % static_cast<uint64_t>(next / 8 + 1));
  return next < QUARANTINE_MOST_MILLISECONDS ? next : QUARANTINE_MOST_MILLISECONDS;
}

}  // namespace

ServerHealth *createServerHealth() { return new (std::nothrow) ServerHealth; }

void destroyServerHealth(ServerHealth *health) { delete health; }

// Gives back the probes of servers the walk never reported on; a flag left set would keep a sick
// server from being probed again.
HealthWalk::~HealthWalk() {
  if (health == nullptr || probeCount == 0) return;
  std::lock_guard<std::mutex> guard(health->lock);
  for (int i = 0; i < probeCount; ++i) health->servers[probes[i]].probing = false;
  probeCount = 0;
}

size_t orderServers(ServerHealth &health, const char *const *urls, size_t count, size_t start,
                    long long now, size_t *order, HealthWalk &walk) {
  size_t kept = 0;
  if (count >= 2) {
    walk.health = &health;
    std::lock_guard<std::mutex> guard(health.lock);
    for (size_t step = 0; step < count; ++step) {
      // With three servers and a start of 2, the steps give 2, 0, 1.
      const size_t i = (start + step) % count;
      const int found = findServer(health, urls[i]);
      ServerRecord *record = found >= 0 ? &health.servers[found] : nullptr;
      if (record == nullptr || record->quarantineMilliseconds == 0) {
        order[kept++] = i;
      } else if (now >= record->setAsideUntil && !record->probing &&
                 walk.probeCount < HEALTH_MOST_SERVERS) {
        // Claimed under the same lock as the check, so two connections cannot both take the probe.
        // A URL listed twice is likewise kept only once.
        record->probing = true;
        walk.probes[walk.probeCount++] = found;
        order[kept++] = i;
      }
    }
  }
  // Nothing kept means no probe was claimed either, so the full list below goes out without
  // marking any record.
  if (kept > 0) return kept;
  for (size_t step = 0; step < count; ++step) order[step] = (start + step) % count;
  return count;
}

void noteServerOutcome(HealthWalk &walk, const char *url, ServerOutcome outcome, long long now) {
  ServerHealth *health = walk.health;
  if (health == nullptr) return;
  std::lock_guard<std::mutex> guard(health->lock);
  int found = findServer(*health, url);
  // The probe ends whatever the outcome, before the early returns below.
  if (found >= 0) releaseProbe(walk, found);
  if (outcome == SERVER_ANSWERED) {
    if (found >= 0) health->servers[found].quarantineMilliseconds = 0;
    return;
  }
  if (found < 0) found = recordServer(*health, url);
  if (found < 0) return;
  ServerRecord &record = health->servers[found];
  // Connections that fail together count as one failure: after a first failure at 5000 the server
  // is aside until 6000, and another at 5500 changes nothing, while one at 6000 doubles the
  // quarantine.
  if (record.quarantineMilliseconds > 0 && now < record.setAsideUntil) return;
  record.quarantineMilliseconds = nextQuarantine(*health, record.quarantineMilliseconds);
  record.setAsideUntil = now + record.quarantineMilliseconds;
}

}  // namespace ostrel
