// The rest of the values of attributes that a directory sent in ranges (Active Directory's
// "member;range=0-1499"), fetched with follow-up searches and kept for the result tree.
#pragma once

#include <cstddef>
#include <memory>

#include "rules/ldap_holders.h"

namespace ostrel {

// One follow-up's answer: its result chain and the ranged attribute's values in it.
struct RangePart {
  RangePart *next;
  LDAPMessage *messages;
  berval *values;  // null-ended, pointing into `messages`; ldap_memfree'd
};

// An attribute of an entry that came in ranges, and the parts fetched after its first.
struct RangeFollowUp {
  RangeFollowUp *next;
  LDAPMessage *entry;  // the entry in the search result
  char *sentName;      // the description as the entry carries it ("member;range=0-1499")
  size_t sentNameLength;
  size_t plainNameLength;  // the description without its range option
  char *plainName;         // terminated
  RangePart *firstPart;
  RangePart *lastPart;
};

struct ReleaseRangeFollowUps {
  void operator()(RangeFollowUp *first) const noexcept;
};
using RangeFollowUps = std::unique_ptr<RangeFollowUp, ReleaseRangeFollowUps>;

// A range option in an attribute description, ";range=LOW-HIGH" or ";range=LOW-*" (the
// option's name in any case): where it starts and ends in the description, its bounds, and
// whether it is the last range.
struct RangeOption {
  size_t start;  // of the ";"
  size_t end;    // behind the option
  unsigned long long low;
  unsigned long long high;
  bool last;  // HIGH is "*"
};
bool findRangeOption(const char *description, size_t length, RangeOption *option);

// The follow-ups of `entry`'s attribute `description` as sent, or null.
const RangeFollowUp *findRangeFollowUp(const RangeFollowUp *first, const LDAPMessage *entry,
                                       const berval &description);

}  // namespace ostrel
