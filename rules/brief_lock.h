// A lock that many threads take for a few hundred instructions each time: the kept answers'
// table on every cached message, the runner's feed and its ordered writer.
#pragma once

#include <pthread.h>

namespace ostrel {

// A waiter spins a little before it sleeps: with holds this short, the holder is nearly
// always done by then, and a sleep and a wake cost many times the hold. Lockable, for
// std::unique_lock and std::condition_variable_any.
struct BriefLock {
  pthread_mutex_t mutex;

  BriefLock() noexcept {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~BriefLock() { pthread_mutex_destroy(&mutex); }
  BriefLock(const BriefLock &) = delete;
  BriefLock &operator=(const BriefLock &) = delete;

  void lock() noexcept { pthread_mutex_lock(&mutex); }
  void unlock() noexcept { pthread_mutex_unlock(&mutex); }
};

}  // namespace ostrel
