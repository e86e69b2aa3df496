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

double quantile(std::vector<double> values, double fraction) {
  if (values.empty()) throw std::invalid_argument("quantile of no values");
  std::sort(values.begin(), values.end());
  const double at = fraction * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

std::vector<Paired> interleaveAll(int rounds, const std::vector<std::pair<Round, Round>> &pairs) {
  for (const auto &[a, b] : pairs) {
    a();
    b();
  }
  std::vector<Paired> results(pairs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
      // A B B A: whichever runs first in a pair has an edge here (about 5% between two
      // identical sides), and a drift of the machine's load adds to one side; the mirrored
      // order cancels both.
      const auto &[a, b] = pairs[pair];
      const double a1 = a();
      const double b1 = b();
      const double b2 = b();
      const double a2 = a();
      results[pair].a.push_back((a1 + a2) / 2);
      results[pair].b.push_back((b1 + b2) / 2);
      results[pair].ratios.push_back((a1 + a2) / (b1 + b2));
    }
  }
  for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
    results[pair].medianA = median(results[pair].a);
    results[pair].medianB = median(results[pair].b);
    results[pair].medianRatio = median(results[pair].ratios);
    results[pair].lowerQuartile = quantile(results[pair].ratios, 0.25);
    results[pair].upperQuartile = quantile(results[pair].ratios, 0.75);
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
