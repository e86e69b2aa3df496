// A message's texts: the blocks beyond the inline one.
#include "host/text_store.hpp"

namespace ostrel::host {

std::u16string_view TextStore::keepInNewBlock(std::u16string_view text) {
  bool own = text.size() > OWN_BLOCK_UNITS;
  // new[] without () leaves the units unset: they are written before they are read.
  std::unique_ptr<char16_t[]> block(new char16_t[own ? text.size() : BLOCK_UNITS]);
  char16_t *units = block.get();
  // If the list cannot grow, the block goes again and the store is as it was.
  blocks_.push_back(std::move(block));
  if (own) {
    std::char_traits<char16_t>::copy(units, text.data(), text.size());
    return {units, text.size()};
  }
  free_ = units;
  left_ = BLOCK_UNITS;
  return keep(text);
}

}  // namespace ostrel::host
