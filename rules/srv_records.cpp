// SRV records through the C library's resolver, read with its message parser.
#include "rules/srv_records.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "rules/random_numbers.h"

namespace ostrel {

namespace {

// The largest DNS message (over TCP, which the resolver falls back to for a long answer).
constexpr int ANSWER_BYTES = 65536;
// The array's size counts the terminator, so the code below uses sizeof minus 1 for the 11
// characters of text.
const char SERVICE_PREFIX[] = "_ldap._tcp.";

struct CloseResolver {
  void operator()(res_state state) const noexcept {
    res_nclose(state);
    delete state;
  }
};
using Resolver = std::unique_ptr<struct __res_state, CloseResolver>;

// The answer buffer comes from malloc, so it must go back through free, not delete.
struct FreeBytes {
  void operator()(unsigned char *bytes) const noexcept { std::free(bytes); }
};
using AnswerBytes = std::unique_ptr<unsigned char, FreeBytes>;

// Only the two definite answers about the name get a status of their own; a temporary failure such
// as TRY_AGAIN ends as SRV_DNS_FAILED.
SrvStatus statusOfResolverError(int error) {
  switch (error) {
    case HOST_NOT_FOUND:
      return SRV_NO_SUCH_DOMAIN;
    case NO_DATA:
      return SRV_NO_RECORDS;
    default:
      return SRV_DNS_FAILED;
  }
}

// The weighted draw of RFC 2782 over targets[first, end), in place.
void drawByWeight(SrvTarget *targets, int first, int end, uint64_t &random) {
  // Those of weight 0 first: the draw below then picks them only when it draws 0.
  int zeros = first;
  // The swap may reorder the weighted targets (weights 5, 7, 0 become 0, 7, 5), which leaves their
  // chances as they were.
  for (int i = first; i < end; ++i) {
    if (targets[i].weight == 0) std::swap(targets[i], targets[zeros++]);
  }
  // The last target left needs no draw, so a group of one leaves the random sequence untouched.
  for (int next = first; next < end - 1; ++next) {
    unsigned long sum = 0;
    for (int i = next; i < end; ++i) sum += targets[i].weight;
    // The draw runs from 0 to sum inclusive, and the added 1 keeps the divisor above zero when all
    // weights are 0. With weights 0, 10, 30 the sum is 40: a draw of 0 takes the first, 1 to 10
    // the second, 11 to 40 the third.
    const unsigned long drawn = static_cast<unsigned long>(nextRandom(random) % (sum + 1));
    unsigned long running = 0;
    int chosen = end - 1;
    for (int i = next; i < end; ++i) {
      running += targets[i].weight;
      if (running >= drawn) {
        chosen = i;
        break;
      }
    }
    // The rest keep their order: the weight-0 ones stay at the front of what is left.
    SrvTarget picked = targets[chosen];
    // Source and destination overlap, hence memmove: with next 1 and chosen 3, slots 1 and 2 move
    // to 2 and 3, and the pick goes into slot 1.
    std::memmove(&targets[next + 1], &targets[next], (chosen - next) * sizeof(SrvTarget));
    targets[next] = picked;
  }
}

}  // namespace

const char *srvStatusText(SrvStatus status) {
  switch (status) {
    case SRV_FOUND:
      return "found";
    case SRV_BAD_DOMAIN:
      return "not a DNS domain";
    case SRV_NO_SUCH_DOMAIN:
      return "no such DNS domain";
    case SRV_NO_RECORDS:
      return "no _ldap._tcp SRV records";
    case SRV_DNS_FAILED:
      return "no DNS server answered";
    case SRV_BAD_ANSWER:
      return "the DNS answer cannot be read";
    case SRV_NO_MEMORY:
      return "no memory left";
  }
  return "unknown";
}

// The result points into the item and lives no longer than it. The prefix match is case-sensitive,
// and a bare "dns:" gives an empty domain, which resolveSrvRecords refuses.
const char *dnsDomainOf(const char *item) {
  return std::strncmp(item, "dns:", 4) == 0 ? item + 4 : nullptr;
}

SrvStatus resolveSrvRecords(const char *domain, SrvRecords &records) {
  records.count = 0;
  records.ttlSeconds = 0;
  const size_t length = std::strlen(domain);
  if (length == 0 || length > SRV_HOST_SIZE - 1 || std::strpbrk(domain, " \t") != nullptr)
    return SRV_BAD_DOMAIN;
  // The longest accepted domain has 253 characters, so 11 + 253 + 1 = 265 bytes are needed of the
  // 266 here.
  char name[sizeof SERVICE_PREFIX + SRV_HOST_SIZE];
  std::memcpy(name, SERVICE_PREFIX, sizeof SERVICE_PREFIX - 1);
  std::memcpy(name + sizeof SERVICE_PREFIX - 1, domain, length + 1);

  Resolver resolver(new (std::nothrow) struct __res_state());
  if (!resolver) return SRV_NO_MEMORY;
  if (res_ninit(resolver.get()) != 0) return SRV_DNS_FAILED;
  AnswerBytes answer(static_cast<unsigned char *>(std::malloc(ANSWER_BYTES)));
  if (!answer) return SRV_NO_MEMORY;
  const int answered =
      res_nquery(resolver.get(), name, ns_c_in, ns_t_srv, answer.get(), ANSWER_BYTES);
  if (answered < 0) return statusOfResolverError(resolver->res_h_errno);
  // A longer answer was cut to the buffer: what it holds cannot be read whole.
  if (answered > ANSWER_BYTES) return SRV_BAD_ANSWER;
  return readSrvAnswer(answer.get(), answered, records);
}

// Clears the records first, so it also works when called without resolveSrvRecords. A bad record
// midway leaves the earlier targets in place, so callers must go by the status, not the count.
SrvStatus readSrvAnswer(const unsigned char *answer, int length, SrvRecords &records) {
  records.count = 0;
  records.ttlSeconds = 0;
  ns_msg message;
  if (ns_initparse(answer, length, &message) < 0) return SRV_BAD_ANSWER;
  const int count = ns_msg_count(message, ns_s_an);
  bool anyTtl = false;
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) < 0) return SRV_BAD_ANSWER;
    // An answer section can also carry other types, such as a CNAME that led to the records.
    if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in) continue;
    const unsigned char *data = ns_rr_rdata(record);
    // Priority, weight and port take two bytes each, and even the root name takes one more.
    if (ns_rr_rdlen(record) < 7) return SRV_BAD_ANSWER;
    char host[NS_MAXDNAME];
    // The name may be compressed with pointers to elsewhere in the message, so the whole message
    // bounds the expansion.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, host, sizeof host) < 0)
      return SRV_BAD_ANSWER;
    const uint32_t ttl = ns_rr_ttl(record);
    // Taken before the target is judged, so a record left out below still shortens the TTL. The
    // flag tells a real TTL of 0 from the initial 0.
    if (!anyTtl || ttl < records.ttlSeconds) records.ttlSeconds = ttl;
    anyTtl = true;
    const size_t hostLength = std::strlen(host);
    if (hostLength == 0 || std::strcmp(host, ".") == 0) continue;  // the service is not there
    // Skips rather than stops, so the records after a full list still count towards the TTL and
    // are still checked.
    if (hostLength >= SRV_HOST_SIZE || records.count == SRV_MOST_TARGETS) continue;
    SrvTarget &target = records.targets[records.count++];
    std::memcpy(target.host, host, hostLength + 1);
    target.priority = ns_get16(data);
    target.weight = ns_get16(data + 2);
    target.port = ns_get16(data + 4);
  }
  return records.count > 0 ? SRV_FOUND : SRV_NO_RECORDS;
}

void orderSrvTargets(SrvRecords &records, uint64_t &random) {
  SrvTarget *targets = records.targets;
  // An insertion sort keeps the answer's order within a priority; there are few targets.
  for (int i = 1; i < records.count; ++i) {
    SrvTarget moving = targets[i];
    int j = i;
    for (; j > 0 && targets[j - 1].priority > moving.priority; --j) targets[j] = targets[j - 1];
    targets[j] = moving;
  }
  // Sorted priorities 5, 10, 10 give the groups [0, 1) and [1, 3), each drawn on its own, so
  // weight never lifts a target over a lower priority number.
  for (int first = 0; first < records.count;) {
    int end = first + 1;
    while (end < records.count && targets[end].priority == targets[first].priority) ++end;
    drawByWeight(targets, first, end, random);
    first = end;
  }
}

// A TTL of 20 gives 60 and one of 300 gives 300; records left empty by a failed resolution have
// TTL 0 and also give 60.
long long srvRefreshSeconds(const SrvRecords &records) {
  const long long ttl = records.ttlSeconds;
  return ttl > SRV_LEAST_REFRESH_SECONDS ? ttl : SRV_LEAST_REFRESH_SECONDS;
}

}  // namespace ostrel
