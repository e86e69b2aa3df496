// The hosts and ports of "dns:DOMAIN" items, put in their place in the Server list.
#include "rules/dns_server_items.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rules/random_numbers.h"

namespace ostrel {

namespace {

// Rewrites a blank-separated server list so that each "dns:" item gives way to the host:port
// targets found for its domain, the other items keeping their text and place. expandDnsItems walks
// the list and appends to one GrowingText; appendTargets asks the given source for a domain's
// records and adds them in the order received. A domain that yields nothing is skipped and the
// first such failure noted, whereas running out of memory ends the whole expansion.
const char BLANKS[] = " \t";
const char DNS_PREFIX[] = "dns:";
constexpr size_t DNS_PREFIX_LENGTH = sizeof DNS_PREFIX - 1;
// A target as an item: its host, a colon, the port's digits and the blank before it.
constexpr size_t TARGET_ITEM_BYTES = SRV_HOST_SIZE + 1 + 5 + 1;

struct FreeMemory {
  void operator()(void *memory) const noexcept { std::free(memory); }
};

bool isDnsItem(const char *item, size_t length) {
  return length >= DNS_PREFIX_LENGTH && std::strncmp(item, DNS_PREFIX, DNS_PREFIX_LENGTH) == 0;
}

// A growing text: false when no memory was left for `more` bytes beyond what it holds.
struct GrowingText {
  std::unique_ptr<char, FreeMemory> bytes;
  size_t length = 0;
  size_t capacity = 0;

  bool reserve(size_t more) {
    // The extra byte is for the terminator, which append writes but callers do not count.
    if (length + more + 1 <= capacity) return true;
    const size_t wanted = (length + more + 1) * 2;
    char *grown = static_cast<char *>(std::realloc(bytes.get(), wanted));
    if (grown == nullptr) return false;
    // After a successful realloc the old pointer is no longer valid, so it must be let go before
    // reset, which would otherwise free it again. On failure the old block is still owned.
    bytes.release();
    bytes.reset(grown);
    capacity = wanted;
    return true;
  }
  // Checks no capacity: the caller must have reserved the text plus one byte for the blank, which
  // goes before every item but the first.
  void append(const char *text, size_t textLength) {
    if (length > 0) bytes.get()[length++] = ' ';
    std::memcpy(bytes.get() + length, text, textLength);
    length += textLength;
    bytes.get()[length] = '\0';
  }
};

void noteFailure(DnsFailure &failure, SrvStatus status, const char *domain, size_t length) {
  // SRV_FOUND means nothing noted yet, so the caller must pass it in that state; later failures do
  // not replace the first.
  if (failure.status != SRV_FOUND) return;
  failure.status = status;
  const size_t kept = length < SRV_HOST_SIZE - 1 ? length : SRV_HOST_SIZE - 1;
  std::memcpy(failure.domain, domain, kept);
  failure.domain[kept] = '\0';
}

// The targets of the domain of one "dns:" item, appended; false when no memory was left.
bool appendTargets(GrowingText &out, const char *domain, size_t length, const SrvSource &source,
                   SrvRecords &records, DnsFailure &failure) {
  char name[SRV_HOST_SIZE];
  // An empty domain, or one too long for the buffer, keeps this status and is not looked up.
  SrvStatus status = SRV_BAD_DOMAIN;
  if (length > 0 && length < SRV_HOST_SIZE) {
    std::memcpy(name, domain, length);
    name[length] = '\0';
    status = source.resolve(source.context, name, records);
  }
  if (status == SRV_NO_MEMORY) return false;
  if (status == SRV_FOUND && records.count == 0) status = SRV_NO_RECORDS;
  if (status != SRV_FOUND) {
    noteFailure(failure, status, domain, length);
    return true;
  }
  // One reservation covers all the targets with their blanks, so the loop can append without
  // checking.
  if (!out.reserve(static_cast<size_t>(records.count) * TARGET_ITEM_BYTES)) return false;
  for (int i = 0; i < records.count; ++i) {
    char item[TARGET_ITEM_BYTES];
    const int written = std::snprintf(item, sizeof item, "%s:%u", records.targets[i].host,
                                      static_cast<unsigned>(records.targets[i].port));
    out.append(item, static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

bool holdsDnsItem(const char *server) {
  for (const char *cursor = server + std::strspn(server, BLANKS); *cursor != '\0';
       cursor += std::strspn(cursor, BLANKS)) {
    const size_t length = std::strcspn(cursor, BLANKS);
    if (isDnsItem(cursor, length)) return true;
    cursor += length;
  }
  return false;
}

SrvStatus resolveOrdered(const char *domain, SrvRecords &records, uint64_t &random) {
  const SrvStatus status = resolveSrvRecords(domain, records);
  if (status == SRV_FOUND) orderSrvTargets(records, random);
  return status;
}

// With "dns:example.com h1" and targets a and b at port 389 the result is "a:389 b:389 h1". Null
// means that memory ran out; a list whose items all failed gives an empty text instead, with
// `failure` telling why. The caller owns the result and must release it with std::free, as it
// comes from realloc.
char *expandDnsItems(const char *server, const SrvSource &source, DnsFailure &failure) {
  std::unique_ptr<SrvRecords, FreeMemory> records(
      static_cast<SrvRecords *>(std::malloc(sizeof(SrvRecords))));
  GrowingText out;
  if (!records || !out.reserve(std::strlen(server))) return nullptr;
  out.bytes.get()[0] = '\0';
  for (const char *cursor = server + std::strspn(server, BLANKS); *cursor != '\0';
       cursor += std::strspn(cursor, BLANKS)) {
    const size_t length = std::strcspn(cursor, BLANKS);
    if (!isDnsItem(cursor, length)) {
      if (!out.reserve(length + 1)) return nullptr;
      out.append(cursor, length);
    } else if (!appendTargets(out, cursor + DNS_PREFIX_LENGTH, length - DNS_PREFIX_LENGTH, source,
                              *records, failure)) {
      return nullptr;
    }
    cursor += length;
  }
  return out.bytes.release();
}

}  // namespace ostrel
