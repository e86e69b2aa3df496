// The node's last answer for each "dns:" domain of its Server list, used again until it is
// older than its TTL (at least SRV_LEAST_REFRESH_SECONDS), so that the DNS is asked as
// connections are made and never once per message.
#pragma once

#include <cstdint>
#include <mutex>

#include "node/node_context.h"
#include "rules/srv_records.h"

namespace ostrel {

enum : int {
  // The domains one node keeps an answer for; another is resolved each time. A Server list
  // names one or two.
  SRV_MOST_DOMAINS = 4,
};

// A failed resolution is kept this long, so that a DNS that fails is not asked with every new
// connection, yet one that is back is asked again soon.
enum : long long { SRV_FAILURE_KEPT_MILLISECONDS = 5000 };

struct SrvAnswer {
  char domain[SRV_HOST_SIZE];
  SrvStatus status;
  SrvRecords records;   // ordered by priority and weight
  long long refreshAt;  // answerClockMilliseconds
  bool resolving;       // a connection is asking the DNS: the others take the last answer
};

// One per node, shared by its threads; the lock is never held over a resolution.
struct SrvAnswers {
  std::mutex lock;
  SrvAnswer answers[SRV_MOST_DOMAINS];
  int count = 0;
  uint64_t random = 0;  // the node's own order within a priority
};

// Null when no memory was left (each domain is then resolved afresh).
SrvAnswers *nodeSrvAnswers(NodeContext *context);
// The module never calls it (the answers live as long as the context); tests do.
void destroySrvAnswers(SrvAnswers *answers);

// The records of `domain` at `now`: the last answer while it is fresh, or while another
// connection resolves it anew; else the resolver's, ordered, and kept.
SrvStatus nodeSrvRecords(SrvAnswers &answers, const char *domain, SrvRecords &records,
                         long long now);

}  // namespace ostrel
