// Where a writer puts the text of a message as it makes it: a string, or a descriptor or file
// written in blocks, so that a large message never stands whole in memory as text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::run {

// A write that failed: the reason, as OutputFile gives it.
struct OutputLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TextSink {
 public:
  TextSink(const TextSink &) = delete;
  TextSink &operator=(const TextSink &) = delete;
  virtual ~TextSink() = default;

  void put(std::string_view text) { buffer_.append(text); }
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
  explicit TextSink(std::size_t block) : block_(block) {}
  // Takes what the buffer holds and empties it; throws OutputLost when it cannot.
  virtual void handOn() = 0;
  std::string buffer_;

 private:
  std::size_t block_;
};

// Keeps the whole text.
class StringSink final : public TextSink {
 public:
  StringSink() : TextSink(static_cast<std::size_t>(-1)) {}
  std::string take() { return std::move(buffer_); }

 private:
  void handOn() override {}
};

// Writes to a descriptor in blocks of 64 KiB, each write checked.
class DescriptorSink final : public TextSink {
 public:
  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;
  explicit DescriptorSink(int descriptor) : TextSink(BLOCK_BYTES), descriptor_(descriptor) {
    buffer_.reserve(BLOCK_BYTES + BLOCK_BYTES / 4);
  }

 private:
  void handOn() override;
  int descriptor_;
};

}  // namespace ostrel::run
