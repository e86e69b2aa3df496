// Interleaved rounds, medians, and a common start for threads.
#include "bench/interleave.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ostrel::bench {

double median(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("median of no values");
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<Paired> interleaveAll(int rounds, const std::vector<std::pair<Round, Round>> &pairs) {
  for (const auto &[a, b] : pairs) {
    a();
    b();
  }
  std::vector<Paired> results(pairs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
      results[pair].a.push_back(pairs[pair].first());
      results[pair].b.push_back(pairs[pair].second());
    }
  }
  for (auto &paired : results) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < paired.a.size(); ++round) {
      ratios.push_back(paired.a[round] / paired.b[round]);
    }
    paired.medianA = median(paired.a);
    paired.medianB = median(paired.b);
    paired.medianRatio = median(ratios);
  }
  return results;
}

Paired interleave(int rounds, const Round &a, const Round &b) {
  return interleaveAll(rounds, {{a, b}}).front();
}

double timeThreads(int threads, const std::function<void(int thread)> &work) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  // The last thread to arrive takes the time, so no thread's start-up is counted.
  std::barrier ready(threads, [&start]() noexcept { start = Clock::now(); });
  std::mutex failureLock;
  std::exception_ptr failure;
  std::vector<std::jthread> pool;
  for (int thread = 0; thread < threads; ++thread) {
    pool.emplace_back([&, thread] {
      ready.arrive_and_wait();
      try {
        work(thread);
      } catch (...) {
        const std::lock_guard lock(failureLock);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  pool.clear();  // joins
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failure) std::rethrow_exception(failure);
  return seconds;
}

}  // namespace ostrel::bench
