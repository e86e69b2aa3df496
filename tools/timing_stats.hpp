// The times that messages spent in the node, as --stats reports them: percentiles from a
// histogram of fixed size, so that a batch of any length costs the same memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::run {

class TimingStats {
 public:
  void add(std::chrono::nanoseconds time);
  std::size_t count() const { return count_; }
  // The time that `fraction` (0.5 for the median) of the times do not pass, within 1% above
  // and never beyond the longest; zero when there is none.
  std::chrono::nanoseconds percentile(double fraction) const;
  std::chrono::nanoseconds max() const { return max_; }

 private:
  std::vector<std::uint64_t> buckets_;  // bucket i: up to 1 µs × 1.01^i
  std::size_t count_ = 0;
  std::chrono::nanoseconds max_{0};
};

// "850 µs", "1.23 ms", "2.50 s": three significant figures.
std::string durationText(std::chrono::nanoseconds time);

}  // namespace ostrel::run
