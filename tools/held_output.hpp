// Text on its way to a descriptor, held back and handed on in blocks: a run of small
// messages goes out in a few writes rather than one write each.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/output_file.hpp"
#include "tools/text_sink.hpp"

namespace ostrel::run {

class HeldOutput {
 public:
  // The most text held at first: one pipe buffer's atomic write, so that a reader that went
  // away is noticed within a few messages.
  static constexpr std::size_t FIRST_HELD_BYTES = 4096;
  // What it grows to, doubling with each write: a pipe's whole buffer (Linux's default) in
  // one write. Every write is made under the lock that keeps the messages in order, and with
  // blocks of 4 KiB eight threads answering from kept answers spent most of their time at
  // that lock.
  static constexpr std::size_t MOST_HELD_BYTES = FileSink::BLOCK_BYTES;

  // Without `hold` every text is handed on as it comes (a terminal, whose reader waits for
  // each line); with it, the held text takes the room of its largest write at once rather
  // than growing to it.
  HeldOutput(const OutputFile &file, bool hold) : file_(file), hold_(hold) {
    if (hold_) held_.reserve(2 * MOST_HELD_BYTES);
  }
  // `other` writes to the same file: before a text comes to either, what the other holds goes
  // out first, so that the two keep their order.
  void shareFileWith(HeldOutput *other) noexcept { other_ = other; }

  // Empty on success, else the reason the text held could not be written.
  std::string put(std::string_view text);
  // Hands on whatever is held; empty on success, else the reason.
  std::string handOn();
  // Hands on what was held longer than `age`, so that a slow run still shows its messages.
  std::string handOnOlderThan(std::chrono::steady_clock::duration age);
  // Gives up what is held (its descriptor failed).
  void drop() noexcept {
    held_.clear();
    lost_.clear();
  }

 private:
  // Before a text comes: the other descriptor's held text goes out first.
  void takeTurn();
  const OutputFile &file_;
  bool hold_;
  HeldOutput *other_ = nullptr;
  std::string held_;
  std::size_t holds_ = FIRST_HELD_BYTES;  // how much may be held before it is handed on
  std::string lost_;  // why a hand-on that the other descriptor made for this one failed
  std::chrono::steady_clock::time_point since_{};  // when the oldest held text came
};

}  // namespace ostrel::run
