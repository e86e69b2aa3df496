// A message's element names, each kept once: a result repeats a few names thousands of times.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/text_store.hpp"

namespace ostrel::host {

class NameTable {
 public:
  using Id = std::uint32_t;
  static constexpr Id EMPTY = 0;  // the name of an element that has none

  // The name's number, adding it (its text kept in `texts`) when it is new. Throws
  // std::bad_alloc, leaving the table as it was.
  Id intern(std::u16string_view name, TextStore &texts);
  std::u16string_view text(Id id) const noexcept { return id == EMPTY ? u"" : names_[id - 1]; }
  std::size_t size() const noexcept { return names_.size() + 1; }

 private:
  struct Slot {
    Id id = EMPTY;  // EMPTY: free
    std::uint32_t hash = 0;
  };
  void grow();

  std::vector<std::u16string_view> names_;  // name n is names_[n - 1]
  std::vector<Slot> slots_;                 // open addressing, a power of two, at most half used
};

}  // namespace ostrel::host
