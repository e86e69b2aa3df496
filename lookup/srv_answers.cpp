// The node's last answers for its "dns:" domains, and their refresh.
#include "lookup/srv_answers.h"

#include <cstring>
#include <new>

#include "lookup/node_slot.h"
#include "rules/dns_server_items.h"
#include "rules/random_numbers.h"

namespace ostrel {

namespace {

int findDomain(const SrvAnswers &answers, const char *domain) {
  for (int i = 0; i < answers.count; ++i)
    if (std::strcmp(answers.answers[i].domain, domain) == 0) return i;
  return -1;
}

// A record for `domain` (which fits), or -1 when every record is taken.
int recordDomain(SrvAnswers &answers, const char *domain) {
  // Records are never removed or moved, so an index stays valid after the lock is let go.
  if (answers.count == SRV_MOST_DOMAINS) return -1;
  SrvAnswer &answer = answers.answers[answers.count];
  std::strcpy(answer.domain, domain);
  // Until a first resolution is stored, another connection asking for this domain gets this status
  // and no records.
  answer.status = SRV_DNS_FAILED;
  answer.records.count = 0;
  answer.refreshAt = 0;
  answer.resolving = false;
  return answers.count++;
}

}  // namespace

SrvAnswers *nodeSrvAnswers(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(
      &context->srvAnswers, [] { return new (std::nothrow) SrvAnswers; }, destroySrvAnswers);
}

void destroySrvAnswers(SrvAnswers *answers) { delete answers; }

// Works in two locked steps with the resolution between them: the first takes the kept answer or
// claims the domain, the second stores what was learnt.
SrvStatus nodeSrvRecords(SrvAnswers &answers, const char *domain, SrvRecords &records,
                         long long now) {
  int found = -1;
  uint64_t random = 0;
  {
    std::lock_guard<std::mutex> guard(answers.lock);
    found = findDomain(answers, domain);
    if (found >= 0) {
      const SrvAnswer &answer = answers.answers[found];
      if (now < answer.refreshAt || answer.resolving) {
        records = answer.records;
        return answer.status;
      }
    } else if (std::strlen(domain) < SRV_HOST_SIZE) {
      found = recordDomain(answers, domain);
    }
    // Set under the same lock as the check above, so that one connection at a time resolves a
    // recorded domain.
    if (found >= 0) answers.answers[found].resolving = true;
    if (answers.random == 0) answers.random = randomSeed();
    // Drawn while the lock guards the shared state; the resolution then works on its own number,
    // never 0 because the low bit is set.
    random = nextRandom(answers.random) | 1;
  }
  const SrvStatus status = resolveOrdered(domain, records, random);
  // The domain was too long or found no free record, so there is nowhere to keep the answer.
  if (found < 0) return status;
  std::lock_guard<std::mutex> guard(answers.lock);
  SrvAnswer &answer = answers.answers[found];
  answer.resolving = false;
  // The earlier answer and its refreshAt stay, so the next call past that time resolves again.
  if (status == SRV_NO_MEMORY) return status;  // nothing learnt of the domain
  answer.status = status;
  answer.records = records;
  // Counted from the `now` of the call, before the resolution: a failure asked for at 20000 is
  // reused up to 24999.
  answer.refreshAt = now + (status == SRV_FOUND ? srvRefreshSeconds(records) * 1000
                                                : SRV_FAILURE_KEPT_MILLISECONDS);
  return status;
}

}  // namespace ostrel
