// A message's texts (element names and values), packed into blocks that live as long as it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ostrel::host {

// Texts are only added and all go with the store, so a text costs its units and no heap
// block of its own: a result of a million small entries would otherwise spend more on the
// allocator's headers than on its texts. The first block lives in the store itself, which
// is enough for a small message's texts.
class TextStore {
 public:
  TextStore() {}  // the inline block needs no zeroing
  TextStore(const TextStore &) = delete;
  TextStore &operator=(const TextStore &) = delete;

  // A copy of `text` that stays where it is until the store goes. Throws std::bad_alloc.
  std::u16string_view keep(std::u16string_view text) {
    if (text.size() <= left_) {
      char16_t *copy = free_;
      std::char_traits<char16_t>::copy(copy, text.data(), text.size());
      free_ += text.size();
      left_ -= text.size();
      return {copy, text.size()};
    }
    return keepInNewBlock(text);
  }

 private:
  static constexpr std::size_t INLINE_UNITS = 256;
  static constexpr std::size_t BLOCK_UNITS = 4096;  // 8 KiB
  // A text larger than this gets a block of its own, so that the block it does not fit
  // into is not given up with much of it still unused.
  static constexpr std::size_t OWN_BLOCK_UNITS = BLOCK_UNITS / 8;

  std::u16string_view keepInNewBlock(std::u16string_view text);

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t *free_ = inline_;
  std::size_t left_ = INLINE_UNITS;
  char16_t inline_[INLINE_UNITS];
};

}  // namespace ostrel::host
