// Where a writer puts the text of a message as it makes it: a string, or a descriptor or file
// written in blocks, so that a large message never stands whole in memory as text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::run {

class OutputFile;

// A write that failed: the reason, as OutputFile gives it.
struct OutputLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TextSink {
 public:
  TextSink(const TextSink &) = delete;
  TextSink &operator=(const TextSink &) = delete;
  virtual ~TextSink() {
    // A caller's buffer keeps its room, unless one large text made it large.
    if (&buffer_ != &own_ && buffer_.capacity() > 16 * block_) {
      if (!keeps_) buffer_.clear();
      buffer_.shrink_to_fit();
    }
  }

  void put(std::string_view text) { buffer_.append(text.data(), text.size()); }
  void put(char c) { buffer_.push_back(c); }
  // For writers that encode in place.
  std::string &buffer() noexcept { return buffer_; }
  // Between elements: hands a full block on.
  void checkpoint() {
    if (buffer_.size() >= block_) handOn();
  }
  // Hands on what is left; throws OutputLost when it cannot.
  void finish() {
    if (!buffer_.empty()) handOn();
  }

 protected:
  // With `buffer`, the text goes through that string, emptied first unless `keeps` (the
  // text goes after what it holds, which stays there after the sink): a caller that keeps it
  // between messages keeps its room.
  TextSink(std::size_t block, std::string *buffer, bool keeps = false)
      : buffer_(buffer ? *buffer : own_), block_(block), keeps_(keeps) {
    if (!keeps_) buffer_.clear();
  }
  // Takes what the buffer holds and empties it; throws OutputLost when it cannot.
  virtual void handOn() = 0;

 private:
  std::string own_;

 protected:
  std::string &buffer_;

 private:
  std::size_t block_;
  bool keeps_;
};

// Keeps the whole text.
class StringSink final : public TextSink {
 public:
  StringSink() : TextSink(static_cast<std::size_t>(-1), nullptr) {}
  std::string take() { return std::move(buffer_); }

 private:
  void handOn() override {}
};

// Writes to an output file in blocks of 64 KiB, each write checked; through `buffer` when
// given (see TextSink).
class FileSink final : public TextSink {
 public:
  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;
  explicit FileSink(const OutputFile &file, std::string *buffer = nullptr)
      : TextSink(BLOCK_BYTES, buffer), file_(file) {}

 private:
  void handOn() override;
  const OutputFile &file_;
};

// Hands each full block, and the rest at finish, to `take`, which takes the text and
// empties it: a writer that makes its text outside a lock and takes the lock only to hand
// the text on.
template <typename Take>
class HandingSink final : public TextSink {
 public:
  HandingSink(std::string *buffer, Take take)
      : TextSink(FileSink::BLOCK_BYTES, buffer), take_(std::move(take)) {}

 private:
  void handOn() override { take_(buffer_); }
  Take take_;
};

}  // namespace ostrel::run
