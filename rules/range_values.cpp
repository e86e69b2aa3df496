// Range options in attribute descriptions, and the follow-ups kept for each ranged attribute.
#include "rules/range_values.h"

#include <cstdlib>
#include <cstring>

namespace ostrel {

namespace {

// More digits than this could overflow; no directory numbers its values that far.
enum : size_t { MOST_RANGE_DIGITS = 18 };

// Reads decimal digits from `*at` on and leaves `*at` behind the last one taken, also when it
// fails; callers give up on false, so the moved position does no harm.
bool readRangeNumber(const char *text, size_t length, size_t *at, unsigned long long *number) {
  size_t start = *at;
  *number = 0;
  while (*at < length && text[*at] >= '0' && text[*at] <= '9' && *at - start < MOST_RANGE_DIGITS) {
    *number = *number * 10 + static_cast<unsigned long long>(text[*at] - '0');
    ++*at;
  }
  // Fails when no digit was read, or when the loop stopped at 18 digits with another one behind
  // them: a longer number is refused, not cut short.
  return *at > start && (*at == length || text[*at] < '0' || text[*at] > '9');
}

// The text need not be terminated, so the length is checked before any character is read. Only
// ASCII capitals are folded, whatever the locale.
bool startsRange(const char *text, size_t length) {
  static const char NAME[] = "range=";
  if (length < sizeof NAME - 1) return false;
  for (size_t i = 0; i + 1 < sizeof NAME; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != NAME[i]) return false;
  }
  return true;
}

}  // namespace

// For "member;range=0-1499" the semicolon is at 6 and the number starts at 13, giving low 0, high
// 1499, start 6 and end 19. Options before the range are skipped. On false, `option` may be partly
// written.
bool findRangeOption(const char *description, size_t length, RangeOption *option) {
  for (size_t semicolon = 0; semicolon < length; ++semicolon) {
    if (description[semicolon] != ';') continue;
    size_t at = semicolon + 1;
    if (!startsRange(description + at, length - at)) continue;
    at += 6;
    if (!readRangeNumber(description, length, &at, &option->low)) return false;
    if (at >= length || description[at] != '-') return false;
    ++at;
    option->last = at < length && description[at] == '*';
    if (option->last) {
      ++at;
      // With "*" there is no upper bound: the 0 is a filler, so `last` must be looked at before
      // `high`.
      option->high = 0;
    } else if (!readRangeNumber(description, length, &at, &option->high)) {
      return false;
    }
    // The option must reach the end or the next semicolon; "range=0-5x" is no range.
    if (at < length && description[at] != ';') return false;
    option->start = semicolon;
    option->end = at;
    return true;
  }
  return false;
}

// Entries are matched by pointer, names byte for byte with case counting; equal lengths are
// checked before memcmp reads either name.
const RangeFollowUp *findRangeFollowUp(const RangeFollowUp *first, const LDAPMessage *entry,
                                       const berval &description) {
  for (const RangeFollowUp *followUp = first; followUp != nullptr; followUp = followUp->next) {
    if (followUp->entry == entry && followUp->sentNameLength == description.bv_len &&
        std::memcmp(followUp->sentName, description.bv_val, description.bv_len) == 0) {
      return followUp;
    }
  }
  return nullptr;
}

// Frees the whole list, reading each link before its node goes. `entry` is left alone, since it
// belongs to the search result.
void ReleaseRangeFollowUps::operator()(RangeFollowUp *first) const noexcept {
  while (first != nullptr) {
    RangeFollowUp *next = first->next;
    for (RangePart *part = first->firstPart; part != nullptr;) {
      RangePart *following = part->next;
      // Only the array is freed here; the values it points to go with `messages`.
      ldap_memfree(part->values);
      ldap_msgfree(part->messages);
      std::free(part);
      part = following;
    }
    std::free(first->sentName);
    std::free(first->plainName);
    std::free(first);
    first = next;
  }
}

}  // namespace ostrel
