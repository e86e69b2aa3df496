// A histogram of times with buckets 1% apart, from 1 µs up to some 20 minutes.
#include "tools/timing_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel::run {

namespace {

constexpr double FIRST_BOUND_NS = 1000.0;  // everything up to 1 µs shares the first bucket
constexpr double GROWTH = 1.01;
constexpr std::size_t BUCKETS = 2800;  // 1 µs × 1.01^2800 is beyond any message's time

double upperBound(std::size_t bucket) {
  return FIRST_BOUND_NS * std::pow(GROWTH, static_cast<double>(bucket));
}

std::size_t bucketOf(std::chrono::nanoseconds time) {
  const double ns = static_cast<double>(time.count());
  if (ns <= FIRST_BOUND_NS) return 0;
  const auto bucket =
      static_cast<std::size_t>(std::ceil(std::log(ns / FIRST_BOUND_NS) / std::log(GROWTH)));
  return std::min(bucket, BUCKETS - 1);
}

}  // namespace

void TimingStats::add(std::chrono::nanoseconds time) {
  const std::size_t bucket = bucketOf(time);
  if (bucket >= buckets_.size()) buckets_.resize(bucket + 1, 0);
  ++buckets_[bucket];
  ++count_;
  max_ = std::max(max_, time);
}

std::chrono::nanoseconds TimingStats::percentile(double fraction) const {
  if (count_ == 0) return std::chrono::nanoseconds{0};
  // The nearest rank: the smallest time that at least `fraction` of them do not pass.
  const auto rank = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (std::size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
    seen += buckets_[bucket];
    if (seen >= rank)
      return std::min(max_, std::chrono::nanoseconds{
                                static_cast<std::int64_t>(std::llround(upperBound(bucket)))});
  }
  return max_;
}

std::string durationText(std::chrono::nanoseconds time) {
  const double ns = static_cast<double>(time.count());
  const struct {
    double scale;
    const char *unit;
  } units[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "\u00b5s"}};
  char text[32] = "";
  for (const auto &[scale, unit] : units) {
    if (ns >= scale || scale == 1e3) {
      const double value = ns / scale;
      std::snprintf(text, sizeof text,
                    value >= 100  ? "%.0f %s"
                    : value >= 10 ? "%.1f %s"
                                  : "%.2f %s",
                    value, unit);
      return text;
    }
  }
  return text;
}

}  // namespace ostrel::run
