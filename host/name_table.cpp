// A message's element names: an open-addressing table over the names kept in its text store.
#include "host/name_table.hpp"

#include <cstring>

namespace ostrel::host {

namespace {

// A lookup's message has a score of names (its own, "Entry", "Value" and a directory
// entry's attribute names): room for them at once, so that a small message never grows
// its table or its list, each a new block, a copy and a release.
constexpr std::size_t FIRST_SLOTS = 64;

// Four units at a time: names are short, and this runs for every name that is set.
std::uint32_t hashOf(std::u16string_view name) noexcept {
  std::uint64_t hash = name.size() * 0x9E3779B97F4A7C15ull;
  const char16_t *units = name.data();
  std::size_t left = name.size();
  for (; left >= 4; units += 4, left -= 4) {
    std::uint64_t word;
    std::memcpy(&word, units, sizeof word);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  // The last units by hand: a copy of variable length would be a call to memcpy.
  std::uint64_t tail = 0;
  for (std::size_t at = 0; at < left; ++at) tail |= std::uint64_t(units[at]) << (16 * at);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return std::uint32_t(hash ^ hash >> 29);
}

// A loop the compiler keeps inline: names are short, and a call to memcmp costs more.
bool sameText(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); ++at)
    if (a[at] != b[at]) return false;
  return true;
}

}  // namespace

void NameTable::grow() {
  std::vector<Slot> larger(slots_.empty() ? FIRST_SLOTS : slots_.size() * 2);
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
    if (slot.hash == hash && sameText(names_[slot.id - 1], name)) return slot.id;
  }
  // A failure below leaves the table consistent: larger, or with a text kept unused.
  if ((names_.size() + 1) * 2 > slots_.size()) {
    grow();
    mask = slots_.size() - 1;
    for (at = hash & mask; slots_[at].id != EMPTY;) at = (at + 1) & mask;
  }
  if (names_.empty()) names_.reserve(FIRST_SLOTS / 2);
  names_.push_back(texts.keep(name));
  slots_[at] = {Id(names_.size()), hash};
  return Id(names_.size());
}

}  // namespace ostrel::host
