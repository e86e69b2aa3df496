// The follow-up base searches that fetch the rest of each ranged attribute, one range at a time.
#include "rules/range_retrieval.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rules/attribute_description.h"
#include "text/text_conversion.h"

namespace ostrel {

namespace {

const char ANY_OBJECT[] = "(objectClass=*)";
// ";range=", the digits of the lowest value wanted, "-*" and the terminator.
enum : size_t { RANGE_REQUEST_GROWTH = 7 + 20 + 2 + 1 };

// What the walk over the entries carries along.
struct RangeWalk {
  DirectoryClient &state;
  const SearchRequest &request;
  const ResultBounds &bounds;
  ResultProgress &progress;
  RangeFollowUp *last;
};

char *copyBytes(const char *bytes, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// Whether the flow asked for this attribute with a range of its own: it is then its range.
bool askedWithRange(const SearchRequest &request, const berval &name) {
  if (request.attributes == nullptr) return false;
  size_t type = attributeTypeLength(name.bv_val, name.bv_len);
  for (char **asked = request.attributes; *asked != nullptr; ++asked) {
    size_t length = std::strlen(*asked);
    RangeOption option;
    if (findRangeOption(*asked, length, &option) &&
        sameIgnoringAsciiCase(*asked, attributeTypeLength(*asked, length), name.bv_val, type)) {
      return true;
    }
  }
  return false;
}

bool keepRangePart(void *context, LdapSearchResult messages) {
  RangeFollowUp *followUp = static_cast<RangeFollowUp *>(context);
  RangePart *part = static_cast<RangePart *>(std::malloc(sizeof(RangePart)));
  if (part == nullptr) return false;
  part->next = nullptr;
  part->messages = messages.release();
  part->values = nullptr;
  if (followUp->lastPart == nullptr) {
    followUp->firstPart = part;
  } else {
    followUp->lastPart->next = part;
  }
  followUp->lastPart = part;
  return true;
}

// The ranged attribute in the entry that a follow-up brought: its range and values, kept on
// the part that holds the entry. False when the answer holds no such attribute.
bool takeFollowUpValues(LDAP *reader, RangeFollowUp &followUp, RangePart *from, RangeOption *range,
                        size_t *valueCount) {
  size_t type = attributeTypeLength(followUp.plainName, followUp.plainNameLength);
  for (RangePart *part = from; part != nullptr; part = part->next) {
    LDAPMessage *entry = ldap_first_entry(reader, part->messages);
    if (entry == nullptr) continue;
    BerElement *record = nullptr;
    berval dn = {0, nullptr};
    if (ldap_get_dn_ber(reader, entry, &record, &dn) != LDAP_SUCCESS) return false;
    LdapPositionRecord position{record};
    for (;;) {
      berval name = {0, nullptr};
      berval *values = nullptr;
      if (ldap_get_attribute_ber(reader, entry, position.get(), &name, &values) != LDAP_SUCCESS ||
          name.bv_val == nullptr) {
        return false;
      }
      LdapBerValues owned{values};
      if (!sameIgnoringAsciiCase(name.bv_val, attributeTypeLength(name.bv_val, name.bv_len),
                                 followUp.plainName, type) ||
          !findRangeOption(name.bv_val, name.bv_len, range)) {
        continue;
      }
      *valueCount = 0;
      while (values != nullptr && values[*valueCount].bv_val != nullptr) ++*valueCount;
      part->values = owned.release();
      return true;
    }
  }
  return false;
}

// Asks for the ranges after `sent` until the last, each starting where the one before ended.
int followRanges(RangeWalk &walk, RangeFollowUp &followUp, LDAPMessage *entry, RangeOption sent) {
  LDAP *reader = messageReader(walk.state);
  LdapText dn(ldap_get_dn(reader, entry));
  NarrowCopy wanted(
      static_cast<char *>(std::malloc(followUp.plainNameLength + RANGE_REQUEST_GROWTH)));
  if (!dn || !wanted) return LDAP_NO_MEMORY;
  char *attributes[] = {wanted.get(), nullptr};
  const SearchRequest followUpRequest{dn.get(), LDAP_SCOPE_BASE, ANY_OBJECT, attributes, 0};
  RangeOption range = sent;
  while (!range.last) {
    const unsigned long long low = range.high + 1;
    std::snprintf(wanted.get(), followUp.plainNameLength + RANGE_REQUEST_GROWTH, "%s;range=%llu-*",
                  followUp.plainName, low);
    RangePart *before = followUp.lastPart;
    int code = readSearchRequest(walk.state, followUpRequest, walk.bounds, nullptr, walk.progress,
                                 ResultSink{keepRangePart, &followUp}, nullptr, false);
    if (code != LDAP_SUCCESS) return code;
    RangePart *from = before != nullptr ? before->next : followUp.firstPart;
    size_t values = 0;
    // The range must move on from where it was asked to start, and a range before the last
    // must bring values: otherwise the server could hold the node in rounds for ever.
    if (!takeFollowUpValues(reader, followUp, from, &range, &values) || range.low != low ||
        (!range.last && (values == 0 || range.high < range.low))) {
      walk.state.outcome.namedBy = RANGE_RETRIEVAL;
      return LDAP_PROTOCOL_ERROR;
    }
  }
  return LDAP_SUCCESS;
}

// Keeps a record of the ranged attribute `name` of `entry` and fetches the rest of it.
int followAttribute(RangeWalk &walk, LDAPMessage *entry, const berval &name,
                    const RangeOption &option) {
  RangeFollowUp *followUp = static_cast<RangeFollowUp *>(std::malloc(sizeof(RangeFollowUp)));
  if (followUp == nullptr) return LDAP_NO_MEMORY;
  std::memset(followUp, 0, sizeof *followUp);
  if (walk.last == nullptr) {
    walk.state.ranges.reset(followUp);
  } else {
    walk.last->next = followUp;
  }
  walk.last = followUp;
  followUp->entry = entry;
  followUp->sentName = copyBytes(name.bv_val, name.bv_len);
  followUp->sentNameLength = name.bv_len;
  // The description without its range option: "member;range=0-1499" is "member".
  followUp->plainNameLength = name.bv_len - (option.end - option.start);
  followUp->plainName = static_cast<char *>(std::malloc(followUp->plainNameLength + 1));
  if (followUp->sentName == nullptr || followUp->plainName == nullptr) return LDAP_NO_MEMORY;
  std::memcpy(followUp->plainName, name.bv_val, option.start);
  std::memcpy(followUp->plainName + option.start, name.bv_val + option.end,
              name.bv_len - option.end);
  followUp->plainName[followUp->plainNameLength] = '\0';
  return followRanges(walk, *followUp, entry, option);
}

int followEntry(RangeWalk &walk, LDAPMessage *entry) {
  LDAP *reader = messageReader(walk.state);
  BerElement *record = nullptr;
  berval dn = {0, nullptr};
  if (ldap_get_dn_ber(reader, entry, &record, &dn) != LDAP_SUCCESS) return LDAP_SUCCESS;
  LdapPositionRecord position{record};
  for (;;) {
    berval name = {0, nullptr};
    // No values array: only the names are looked at here.
    if (ldap_get_attribute_ber(reader, entry, position.get(), &name, nullptr) != LDAP_SUCCESS ||
        name.bv_val == nullptr) {
      return LDAP_SUCCESS;
    }
    RangeOption option;
    if (!findRangeOption(name.bv_val, name.bv_len, &option) || askedWithRange(walk.request, name))
      continue;
    // Unasked, a range must start with the first value: values before it would go missing.
    if (option.low != 0) return LDAP_PROTOCOL_ERROR;
    int code = followAttribute(walk, entry, name, option);
    if (code != LDAP_SUCCESS) return code;
  }
}

}  // namespace

int retrieveRanges(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                   ResultProgress &progress) {
  RangeWalk walk{state, request, bounds, progress, nullptr};
  LDAP *reader = messageReader(state);
  int code = LDAP_SUCCESS;
  forEachResultPart(state, [&](LDAPMessage *part) {
    for (LDAPMessage *entry = ldap_first_entry(reader, part); entry != nullptr;
         entry = ldap_next_entry(reader, entry)) {
      code = followEntry(walk, entry);
      if (code != LDAP_SUCCESS) return false;
    }
    return true;
  });
  return code;
}

}  // namespace ostrel
