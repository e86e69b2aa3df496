// A message's element names: an open-addressing table over the names kept in its text store.
#include "host/name_table.hpp"

namespace ostrel::host {

namespace {

std::uint32_t hashOf(std::u16string_view name) noexcept {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char16_t unit : name) hash = (hash ^ unit) * 16777619u;
  return hash;
}

}  // namespace

void NameTable::grow() {
  std::vector<Slot> larger(slots_.empty() ? 32 : slots_.size() * 2);
  std::size_t mask = larger.size() - 1;
  for (const Slot &slot : slots_) {
    if (slot.id == EMPTY) continue;
    std::size_t at = slot.hash & mask;
    while (larger[at].id != EMPTY) at = (at + 1) & mask;
    larger[at] = slot;
  }
  slots_.swap(larger);
}

NameTable::Id NameTable::intern(std::u16string_view name, TextStore &texts) {
  if (name.empty()) return EMPTY;
  std::uint32_t hash = hashOf(name);
  if (slots_.empty()) grow();
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at].id != EMPTY; at = (at + 1) & mask) {
    const Slot &slot = slots_[at];
    if (slot.hash == hash && names_[slot.id - 1] == name) return slot.id;
  }
  // A failure below leaves the table consistent: larger, or with a text kept unused.
  if ((names_.size() + 1) * 2 > slots_.size()) {
    grow();
    mask = slots_.size() - 1;
    for (at = hash & mask; slots_[at].id != EMPTY;) at = (at + 1) & mask;
  }
  names_.push_back(texts.keep(name));
  slots_[at] = {Id(names_.size()), hash};
  return Id(names_.size());
}

}  // namespace ostrel::host
