// Holding a descriptor's text back and handing it on in blocks.
#include "tools/held_output.hpp"

#include <utility>

namespace ostrel::run {

std::string HeldOutput::put(std::string_view text) {
  takeTurn();
  held_.append(text);
  return settle();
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
  return failure;
}

std::string HeldOutput::handOnOlderThan(std::chrono::steady_clock::duration age) {
  if (held_.empty() || std::chrono::steady_clock::now() - since_ < age) return {};
  return handOn();
}

HeldSink::HeldSink(HeldOutput &output)
    : TextSink(FileSink::BLOCK_BYTES, &output.held_, true), output_(output) {
  output.takeTurn();
}

void HeldSink::handOn() {
  if (std::string failure = output_.handOn(); !failure.empty()) throw OutputLost(failure);
}

}  // namespace ostrel::run
