// A node's kept answers: recorded search results found again by the whole question they answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "lookup/directory_search.h"
#include "lookup/result_record.h"
#include "lookup/result_tree.h"
#include "node/node_context.h"
#include "rules/brief_lock.h"

namespace ostrel {

enum : size_t {
  // The longest question kept: the texts that go to the directory, the attribute list and
  // the numbers fit many times over; a longer one is searched each time.
  CACHE_KEY_BYTES = 4096,
  // A node's answers hold at most this many bytes together (records, questions and their
  // headers), and one answer at most a sixty-fourth of it, so that one large answer cannot
  // push out hundreds of small ones.
  CACHE_MOST_BYTES = 64u << 20,
  CACHE_MOST_ANSWER_BYTES = CACHE_MOST_BYTES / 64,
};
enum : int { CACHE_DEFAULT_ENTRIES = 10000 };

// Everything that decides an answer, in a form that compares byte for byte: the node's count of
// attribute changes, which stands for the values of every attribute (each one shapes the
// answer, whatever its role; so the password never enters the key), and the search base and
// filter as sent, the only texts that come from the message.
struct CacheKey {
  uint64_t hash;
  size_t length;
  unsigned char bytes[CACHE_KEY_BYTES];
};

// False when the question is longer than a key holds.
bool makeCacheKey(CacheKey &key, uint64_t attributeChanges, const char *base, const char *filter);

// One kept answer: this header, the question's bytes, then the record's items (one block).
// Shared by the cache and every message that replays it; the last reference frees it.
struct CachedAnswer {
  CachedAnswer *chainNext;  // the next in its bucket
  CachedAnswer *newer;      // the list from the most to the least recently used
  CachedAnswer *older;
  std::atomic<long> references;
  uint64_t hash;
  long long expiresAt;  // answerClockMilliseconds
  size_t blockBytes;    // as allocated: what the answer costs the cache
  size_t keyLength;
  size_t itemsOffset;
  size_t itemBytes;
  long long entries;
};

const unsigned char *answerItems(const CachedAnswer &answer);
size_t answerItemBytes(const CachedAnswer &answer);

// A question being searched for by one message while others that ask it wait.
struct CacheFlight {
  CacheFlight *next;
  int waiters;
  bool landed;
  CachedAnswer *answer;  // a reference, once landed with one
  uint64_t hash;
  size_t keyLength;
  unsigned char key[1];  // keyLength bytes
};

// One per node context, made at the first message that caches, shared by its threads. The
// lock guards the table, the list and the flights, and is never held over directory traffic.
struct ResultCache {
  BriefLock lock;
  std::condition_variable_any landing;
  CachedAnswer **buckets = nullptr;
  size_t bucketCount = 0;
  CachedAnswer *newest = nullptr;
  CachedAnswer *oldest = nullptr;
  size_t entries = 0;
  size_t bytes = 0;
  CacheFlight *flights = nullptr;
  uint64_t generation = 0;  // the node's count of attribute changes that the answers are of
};

// Null when no memory was left (the node then searches every time).
ResultCache *createResultCache();
// Releases every kept answer and the cache; the module never calls it (a node's cache lives
// as long as its context), tests do.
void destroyResultCache(ResultCache *cache);
// The node's cache, made at the first call; null when it cannot be made.
ResultCache *nodeResultCache(NodeContext *context);

// What one message got from the cache. An answer to replay, or the flight this message
// searches for, or neither (it searches on its own). Whatever it holds is given back when it
// goes: a flight not landed lands empty, so that its waiters go their own way.
struct CacheTurn {
  ResultCache *cache = nullptr;
  CachedAnswer *answer = nullptr;
  CacheFlight *flight = nullptr;
  CachedAnswer *stale = nullptr;  // an expired answer that may stand in while no server answers

  CacheTurn() = default;
  CacheTurn(const CacheTurn &) = delete;
  CacheTurn &operator=(const CacheTurn &) = delete;
  ~CacheTurn();
};

struct CacheBounds {
  int entries;                  // the most answers kept, 1 and up
  long long waitMilliseconds;   // the longest wait for another message's search; 0: until it lands
  long long staleMilliseconds;  // how long past its expiry an answer with entries may stand in
};

// Looks the question up at `now`. A kept answer that has expired is dropped, unless it has
// entries and expired at most `bounds.staleMilliseconds` ago: then the turn holds it as stale;
// a question that another message is searching for is waited for. Answers of another
// generation are dropped first: the node's settings changed.
void askResultCache(ResultCache &cache, const CacheKey &key, uint64_t generation, long long now,
                    const CacheBounds &bounds, CacheTurn &turn);

// Ends this message's flight with the record of its answer (begun with the prefix that
// `answerPrefixBytes` gives for its key; its block is taken over) or with none (null: the
// search failed or could not be recorded). The answer is kept until `keepUntil` when that is
// later than `now`, and handed to the waiters either way; the turn then holds it.
void landFlight(CacheTurn &turn, ResultRecordBuilder *record, long long now, long long keepUntil,
                const CacheBounds &bounds);

// After the search found no server of the list reachable: the stale answer that the turn
// holds becomes its answer. False when it holds none.
bool serveStaleAnswer(CacheTurn &turn);

// The bytes before the items of an answer to `key`.
size_t answerPrefixBytes(const CacheKey &key);

}  // namespace ostrel
