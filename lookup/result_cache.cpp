// Kept answers: a locked table over recorded results, least recently used first to go, and one
// search per question however many messages ask it at once.
#include "lookup/result_cache.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "lookup/node_slot.h"

namespace ostrel {

namespace {

// A table of at most this many buckets: beyond it the chains grow, but the bytes bound the
// answers long before they grow long.
constexpr size_t MOST_BUCKETS = size_t{1} << 17;
constexpr size_t FEWEST_BUCKETS = 16;

struct KeyWriter {
  CacheKey &key;
  bool fits = true;

  void put(const void *bytes, size_t length) {
    if (!fits || length > CACHE_KEY_BYTES - key.length) {
      fits = false;
      return;
    }
    std::memcpy(key.bytes + key.length, bytes, length);
    key.length += length;
  }
  void number(int64_t value) { put(&value, sizeof value); }
  // Length first, so that no two different questions write the same bytes.
  void text(const char *value) {
    size_t length = std::strlen(value);
    number(static_cast<int64_t>(length));
    put(value, length);
  }
};

// A spread for the buckets, nothing more; equal keys are told by their bytes. The runtime's
// hash of a text takes eight bytes a step, where a byte at a time cost more than the look-up.
uint64_t hashBytes(const unsigned char *bytes, size_t length) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char *>(bytes), length));
}

const unsigned char *answerKey(const CachedAnswer &answer) {
  return reinterpret_cast<const unsigned char *>(&answer) + sizeof(CachedAnswer);
}

uint64_t keyGeneration(const unsigned char *keyBytes) {
  uint64_t generation;
  std::memcpy(&generation, keyBytes, sizeof generation);
  return generation;
}

void releaseAnswer(CachedAnswer *answer) {
  if (answer == nullptr) return;
  if (answer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  answer->~CachedAnswer();
  std::free(answer);
}

void takeReference(CachedAnswer *answer) {
  answer->references.fetch_add(1, std::memory_order_relaxed);
}

size_t bucketOf(const ResultCache &cache, uint64_t hash) {
  return static_cast<size_t>(hash) & (cache.bucketCount - 1);
}

bool sameKey(const CachedAnswer &answer, const unsigned char *key, size_t length, uint64_t hash) {
  return answer.hash == hash && answer.keyLength == length &&
         std::memcmp(answerKey(answer), key, length) == 0;
}

// The following unlink and link an answer with the lock held.
void unlinkFromList(ResultCache &cache, CachedAnswer *answer) {
  (answer->newer != nullptr ? answer->newer->older : cache.newest) = answer->older;
  (answer->older != nullptr ? answer->older->newer : cache.oldest) = answer->newer;
  answer->newer = answer->older = nullptr;
}

void linkNewest(ResultCache &cache, CachedAnswer *answer) {
  answer->newer = nullptr;
  answer->older = cache.newest;
  (cache.newest != nullptr ? cache.newest->newer : cache.oldest) = answer;
  cache.newest = answer;
}

// Takes the answer out of the table and drops the table's reference.
void dropAnswer(ResultCache &cache, CachedAnswer *answer) {
  for (CachedAnswer **link = &cache.buckets[bucketOf(cache, answer->hash)]; *link != nullptr;
       link = &(*link)->chainNext) {
    if (*link == answer) {
      *link = answer->chainNext;
      break;
    }
  }
  unlinkFromList(cache, answer);
  --cache.entries;
  cache.bytes -= answer->blockBytes;
  releaseAnswer(answer);
}

void dropEveryAnswer(ResultCache &cache) {
  while (cache.oldest != nullptr) dropAnswer(cache, cache.oldest);
}

size_t bucketsFor(int entries) {
  size_t count = FEWEST_BUCKETS;
  while (count < static_cast<size_t>(entries) && count < MOST_BUCKETS) count *= 2;
  return count;
}

// A table sized for the node's bound, made or remade while it is empty. False when there is
// none to use.
bool prepareBuckets(ResultCache &cache, int entries) {
  // A table that holds answers stays as it is: the size it ought to have is not worked out.
  if (cache.buckets != nullptr && cache.entries != 0) return true;
  size_t wanted = bucketsFor(entries);
  if (cache.buckets != nullptr && cache.bucketCount == wanted) return true;
  CachedAnswer **buckets = static_cast<CachedAnswer **>(std::calloc(wanted, sizeof *buckets));
  if (buckets == nullptr) return cache.buckets != nullptr;
  std::free(cache.buckets);
  cache.buckets = buckets;
  cache.bucketCount = wanted;
  return true;
}

CachedAnswer *findAnswer(ResultCache &cache, const unsigned char *key, size_t length,
                         uint64_t hash) {
  for (CachedAnswer *answer = cache.buckets[bucketOf(cache, hash)]; answer != nullptr;
       answer = answer->chainNext) {
    if (sameKey(*answer, key, length, hash)) return answer;
  }
  return nullptr;
}

CacheFlight *findFlight(ResultCache &cache, const CacheKey &key) {
  for (CacheFlight *flight = cache.flights; flight != nullptr; flight = flight->next) {
    if (flight->hash == key.hash && flight->keyLength == key.length &&
        std::memcmp(flight->key, key.bytes, key.length) == 0) {
      return flight;
    }
  }
  return nullptr;
}

void unlinkFlight(ResultCache &cache, CacheFlight *flight) {
  for (CacheFlight **link = &cache.flights; *link != nullptr; link = &(*link)->next) {
    if (*link == flight) {
      *link = flight->next;
      return;
    }
  }
}

void freeFlight(CacheFlight *flight) {
  releaseAnswer(flight->answer);
  std::free(flight);
}

// Waits, with the lock held through `guard`, for another message's search of the same
// question; the answer it found, if any, goes to `turn`.
void awaitFlight(ResultCache &cache, CacheFlight *flight, const CacheBounds &bounds,
                 std::unique_lock<BriefLock> &guard, CacheTurn &turn) {
  ++flight->waiters;
  auto landed = [flight] { return flight->landed; };
  if (bounds.waitMilliseconds > 0) {
    cache.landing.wait_for(guard, std::chrono::milliseconds(bounds.waitMilliseconds), landed);
  } else {
    cache.landing.wait(guard, landed);
  }
  --flight->waiters;
  if (flight->landed && flight->answer != nullptr) {
    takeReference(flight->answer);
    turn.answer = flight->answer;
  }
  // The last to leave a landed flight frees it; one that has not landed is its searcher's.
  if (flight->landed && flight->waiters == 0) freeFlight(flight);
}

// Keeps a landed answer in the table in place of an expired one to the same question kept
// for staleness, and lets the least recently used go beyond the bounds.
void keepAnswer(ResultCache &cache, CachedAnswer *answer, const CacheBounds &bounds) {
  if (CachedAnswer *older = findAnswer(cache, answerKey(*answer), answer->keyLength, answer->hash))
    dropAnswer(cache, older);
  takeReference(answer);
  CachedAnswer **bucket = &cache.buckets[bucketOf(cache, answer->hash)];
  answer->chainNext = *bucket;
  *bucket = answer;
  linkNewest(cache, answer);
  ++cache.entries;
  cache.bytes += answer->blockBytes;
  while (cache.oldest != nullptr &&
         (cache.entries > static_cast<size_t>(bounds.entries) || cache.bytes > CACHE_MOST_BYTES)) {
    dropAnswer(cache, cache.oldest);
  }
}

}  // namespace

bool makeCacheKey(CacheKey &key, uint64_t attributeChanges, const char *base, const char *filter) {
  key.length = 0;
  KeyWriter writer{key};
  writer.number(static_cast<int64_t>(attributeChanges));
  writer.text(base);
  writer.text(filter);
  if (!writer.fits) return false;
  key.hash = hashBytes(key.bytes, key.length);
  return true;
}

const unsigned char *answerItems(const CachedAnswer &answer) {
  return reinterpret_cast<const unsigned char *>(&answer) + answer.itemsOffset;
}

size_t answerItemBytes(const CachedAnswer &answer) { return answer.itemBytes; }

size_t answerPrefixBytes(const CacheKey &key) { return sizeof(CachedAnswer) + key.length; }

ResultCache *createResultCache() { return new (std::nothrow) ResultCache; }

void destroyResultCache(ResultCache *cache) {
  if (cache == nullptr) return;
  if (cache->buckets != nullptr) dropEveryAnswer(*cache);
  std::free(cache->buckets);
  delete cache;
}

ResultCache *nodeResultCache(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(&context->resultCache, createResultCache, destroyResultCache);
}

CacheTurn::~CacheTurn() {
  if (flight != nullptr) landFlight(*this, nullptr, 0, 0, CacheBounds{1, 0, 0});
  releaseAnswer(answer);
  releaseAnswer(stale);
}

bool serveStaleAnswer(CacheTurn &turn) {
  if (turn.stale == nullptr || turn.answer != nullptr) return false;
  turn.answer = turn.stale;
  turn.stale = nullptr;
  return true;
}

void askResultCache(ResultCache &cache, const CacheKey &key, uint64_t generation, long long now,
                    const CacheBounds &bounds, CacheTurn &turn) {
  turn.cache = &cache;
  std::unique_lock<BriefLock> guard(cache.lock);
  if (cache.generation != generation) {
    if (cache.buckets != nullptr) dropEveryAnswer(cache);
    cache.generation = generation;
  }
  if (!prepareBuckets(cache, bounds.entries)) return;
  if (CachedAnswer *answer = findAnswer(cache, key.bytes, key.length, key.hash)) {
    if (answer->expiresAt > now) {
      unlinkFromList(cache, answer);
      linkNewest(cache, answer);
      takeReference(answer);
      turn.answer = answer;
      return;
    }
    // An expired answer with entries stays, for staleness, as long as a stale one may be
    // served; the search decides whether it is.
    if (answer->entries > 0 && bounds.staleMilliseconds > 0 &&
        now - answer->expiresAt <= bounds.staleMilliseconds) {
      takeReference(answer);
      turn.stale = answer;
    } else {
      dropAnswer(cache, answer);
    }
  }
  if (CacheFlight *flight = findFlight(cache, key)) {
    awaitFlight(cache, flight, bounds, guard, turn);
    return;
  }
  CacheFlight *flight =
      static_cast<CacheFlight *>(std::malloc(offsetof(CacheFlight, key) + key.length));
  if (flight == nullptr) return;  // this message searches on its own, and keeps nothing
  flight->waiters = 0;
  flight->landed = false;
  flight->answer = nullptr;
  flight->hash = key.hash;
  flight->keyLength = key.length;
  std::memcpy(flight->key, key.bytes, key.length);
  flight->next = cache.flights;
  cache.flights = flight;
  turn.flight = flight;
}

void landFlight(CacheTurn &turn, ResultRecordBuilder *record, long long now, long long keepUntil,
                const CacheBounds &bounds) {
  CacheFlight *flight = turn.flight;
  ResultCache &cache = *turn.cache;
  turn.flight = nullptr;
  CachedAnswer *answer = nullptr;
  size_t usedBytes = 0, blockBytes = 0;
  const size_t itemsOffset = record != nullptr ? record->prefixBytes : 0;
  const long long entries = record != nullptr ? record->entries : 0;
  unsigned char *block =
      record != nullptr ? takeResultRecord(*record, &usedBytes, &blockBytes) : nullptr;
  if (block != nullptr) {
    answer = new (block) CachedAnswer;
    answer->chainNext = answer->newer = answer->older = nullptr;
    answer->references.store(1, std::memory_order_relaxed);  // the turn's
    answer->hash = flight->hash;
    answer->expiresAt = keepUntil;
    answer->blockBytes = blockBytes;
    answer->keyLength = flight->keyLength;
    answer->itemsOffset = itemsOffset;
    answer->itemBytes = usedBytes - itemsOffset;
    answer->entries = entries;
    std::memcpy(block + sizeof(CachedAnswer), flight->key, flight->keyLength);
  }
  bool freeNow = false;
  {
    std::lock_guard<BriefLock> guard(cache.lock);
    unlinkFlight(cache, flight);
    flight->landed = true;
    if (answer != nullptr) {
      const bool current = keyGeneration(flight->key) == cache.generation;
      if (current && keepUntil > now && answer->blockBytes <= CACHE_MOST_ANSWER_BYTES &&
          cache.buckets != nullptr) {
        keepAnswer(cache, answer, bounds);
      }
      if (flight->waiters > 0) {
        takeReference(answer);
        flight->answer = answer;
      }
    }
    freeNow = flight->waiters == 0;
    if (!freeNow) cache.landing.notify_all();
  }
  if (freeNow) freeFlight(flight);
  turn.answer = answer;
}

}  // namespace ostrel
