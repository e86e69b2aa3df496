// "dns:DOMAIN" items of a Server list, each given as the hosts and ports that the domain's
// _ldap._tcp SRV records name, for the walk.
#pragma once

#include "rules/srv_records.h"

namespace ostrel {

// Whether any item of the Server text is "dns:DOMAIN": without one the text is walked as it is.
bool holdsDnsItem(const char *server);

// Where the records of a domain come from, in the order to try them: the node's last answer,
// or (without a source of the node's) the resolver, asked afresh.
struct SrvSource {
  SrvStatus (*resolve)(void *context, const char *domain, SrvRecords &records);
  void *context;
};

// The resolver's answer for `domain`, ordered by priority and weight with this process's own
// randomness.
SrvStatus resolveOrdered(const char *domain, SrvRecords &records, uint64_t &random);

// The first item whose domain gave no targets, and why.
struct DnsFailure {
  SrvStatus status = SRV_FOUND;
  char domain[SRV_HOST_SIZE] = "";
};

// The Server text with each "dns:DOMAIN" item replaced by the "host:port" items of its
// targets, in their order, and every other item as it is, one blank between items; newly
// allocated, null when no memory was left. An item whose domain gives no target is left out,
// and the first such is told in `failure`: a list of nothing else comes out empty.
char *expandDnsItems(const char *server, const SrvSource &source, DnsFailure &failure);

}  // namespace ostrel
