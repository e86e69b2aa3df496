// Paired rounds of two workloads measured in turn, A B A B, and the medians taken of them.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace ostrel::bench {

// What one round of a workload measured (seconds per message, messages per second, ...).
using Round = std::function<double()>;

struct Paired {
  std::vector<double> a;
  std::vector<double> b;
  double medianA = 0;
  double medianB = 0;
  // The median of the rounds' own ratios a/b: each ratio compares runs that shared the
  // machine's load of that moment, which the medians of a and b alone would not.
  double medianRatio = 0;
  std::vector<double> ratios;  // each round's a/b
  double lowerQuartile = 0;    // of the ratios: the spread of half the rounds
  double upperQuartile = 0;
};

// One unrecorded round of each first (connections, caches, the allocator's arenas), then
// `rounds` rounds of A B B A; a round's figure for each side is the mean of its two runs.
Paired interleave(int rounds, const Round &a, const Round &b);

// Several comparisons in the same rounds: every round runs each pair in turn, A B B A, so
// that figures taken across pairs (a difference of two result sizes) share their rounds.
std::vector<Paired> interleaveAll(int rounds, const std::vector<std::pair<Round, Round>> &pairs);

double median(std::vector<double> values);
// The value below which `fraction` of `values` lie, interpolated between neighbours.
double quantile(std::vector<double> values, double fraction);

// Seconds that `threads` threads take to run `work(thread)` each, from a common start.
double timeThreads(int threads, const std::function<void(int thread)> &work);

}  // namespace ostrel::bench
