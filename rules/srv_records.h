// "dns:DOMAIN" in a Server list: the hosts and ports of the domain's _ldap._tcp SRV records,
// in the order that RFC 2782 gives them.
#pragma once

#include <cstdint>

namespace ostrel {

enum : int {
  // The targets kept of one answer; the rest are left out. A domain's LDAP servers are a
  // handful, and a DNS message of 64 KiB holds a few hundred at most.
  SRV_MOST_TARGETS = 64,
  // A DNS name is at most 253 characters as text; its terminator.
  SRV_HOST_SIZE = 254,
};

// An answer is used again for its TTL, but never re-resolved more often than this.
enum : long long { SRV_LEAST_REFRESH_SECONDS = 60 };

struct SrvTarget {
  char host[SRV_HOST_SIZE];
  uint16_t port;
  uint16_t priority;
  uint16_t weight;
};

struct SrvRecords {
  SrvTarget targets[SRV_MOST_TARGETS];
  int count = 0;
  uint32_t ttlSeconds = 0;  // the least TTL of the records
};

enum SrvStatus {
  SRV_FOUND,
  SRV_BAD_DOMAIN,      // empty, too long, or with a blank
  SRV_NO_SUCH_DOMAIN,  // the DNS says the name does not exist
  SRV_NO_RECORDS,      // the name exists, without SRV records of an available service
  SRV_DNS_FAILED,      // no DNS server answered, or it failed (try again later)
  SRV_BAD_ANSWER,      // an answer that cannot be read
  SRV_NO_MEMORY,
};

// What went wrong, for the failure outcome and a person reading it.
const char *srvStatusText(SrvStatus status);

// The domain of a Server item "dns:DOMAIN", or null for any other item.
const char *dnsDomainOf(const char *item);

// The SRV records of `_ldap._tcp.DOMAIN` by the resolver (res_nquery, which reads
// /etc/resolv.conf anew for each resolution), in the order of the answer. Blocks for as long
// as the resolver's own time-outs allow.
SrvStatus resolveSrvRecords(const char *domain, SrvRecords &records);

// The SRV records of an answer to such a query (the answer section's records of class IN and
// type SRV; a target "." says the service is not there, and is left out).
SrvStatus readSrvAnswer(const unsigned char *answer, int length, SrvRecords &records);

// Priority first, lowest first; within one priority the RFC 2782 draw: each next target with
// a chance in proportion to its weight (those of weight 0 a very small one), by `random` (the
// caller's own sequence, so that every process does not pick the same server first).
void orderSrvTargets(SrvRecords &records, uint64_t &random);

// How long the answer may be used before it is resolved again.
long long srvRefreshSeconds(const SrvRecords &records);

}  // namespace ostrel
