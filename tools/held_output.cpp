// Holding a descriptor's text back and handing it on in blocks.
#include "tools/held_output.hpp"

#include <algorithm>
#include <utility>

namespace ostrel::run {

std::string HeldOutput::put(std::string_view text) {
  takeTurn();
  held_.append(text);
  return hold_ && held_.size() < holds_ ? std::string() : handOn();
}

void HeldOutput::takeTurn() {
  // The other's failure is its own to tell, at its next text or hand-on.
  if (other_ != nullptr && !other_->held_.empty()) other_->lost_ = other_->handOn();
  if (held_.empty()) since_ = std::chrono::steady_clock::now();
}

std::string HeldOutput::handOn() {
  if (!lost_.empty()) {
    held_.clear();
    return std::exchange(lost_, {});
  }
  if (held_.empty()) return {};
  std::string failure = file_.write(held_);
  held_.clear();
  holds_ = std::min(2 * holds_, MOST_HELD_BYTES);
  return failure;
}

std::string HeldOutput::handOnOlderThan(std::chrono::steady_clock::duration age) {
  if (held_.empty() || std::chrono::steady_clock::now() - since_ < age) return {};
  return handOn();
}

}  // namespace ostrel::run
