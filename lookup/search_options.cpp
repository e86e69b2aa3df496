// Scope, requested attributes, size limit and the result's shape, from the attribute texts.
#include "lookup/search_options.h"

#include <cstdint>
#include <cstring>

#include "text/blank_unit.h"

namespace ostrel {

namespace {

bool isSeparator(char c) { return c == ',' || isBlankUnit(static_cast<unsigned char>(c)); }

// The index of `text` among the option's `count` known values, or `count` when it is none of
// them. The values are ASCII, so a narrow copy matches unit for unit.
int knownValue(const char *text, const char16_t *const *values, int count) {
  for (int index = 0; index < count; ++index) {
    const char16_t *value = values[index];
    size_t i = 0;
    while (text[i] != '\0' && static_cast<unsigned char>(text[i]) == value[i]) ++i;
    if (text[i] == '\0' && value[i] == 0) return index;
  }
  return count;
}

bool readScope(const char *text, int *scope) {
  switch (knownValue(text, SCOPE_VALUES, SCOPE_VALUE_COUNT)) {
    case SCOPE_DEFAULT:
    case SCOPE_SUB:
      *scope = LDAP_SCOPE_SUBTREE;
      return true;
    case SCOPE_ONE:
      *scope = LDAP_SCOPE_ONELEVEL;
      return true;
    case SCOPE_BASE:
      *scope = LDAP_SCOPE_BASE;
      return true;
    default:
      return false;
  }
}

bool readBinaryValues(const char *text, bool *base64) {
  int known = knownValue(text, BINARY_VALUES_VALUES, BINARY_VALUES_VALUE_COUNT);
  *base64 = known == BINARY_VALUES_BASE64;
  return known < BINARY_VALUES_VALUE_COUNT;
}

// Splits the names at blanks and commas, in place; a list without any name asks for all.
void splitAttributeNames(char *text, SearchOptions &options) {
  size_t count = 0;
  for (char *cursor = text; *cursor != '\0';) {
    if (isSeparator(*cursor)) {
      *cursor++ = '\0';
      continue;
    }
    if (count < MOST_REQUESTED_ATTRIBUTES) options.attributeNames[count++] = cursor;
    while (*cursor != '\0' && !isSeparator(*cursor)) ++cursor;
  }
  options.attributeNames[count] = nullptr;
  options.attributes = count == 0 ? nullptr : options.attributeNames;
}

}  // namespace

void readSearchOptions(const AttributeSnapshot &snapshot, SearchOptions &options) {
  options.attributes = nullptr;
  options.valid = snapshot.encodingKnown;
  if (!readScope(snapshot.text(SCOPE), &options.scope)) options.valid = false;
  if (!readBinaryValues(snapshot.text(BINARY_VALUES), &options.results.base64Binary))
    options.valid = false;
  int bindMethod =
      knownValue(snapshot.text(BIND_METHOD), BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT);
  if (bindMethod == BIND_METHOD_VALUE_COUNT) options.valid = false;
  options.bindMethod = static_cast<BindMethodValue>(bindMethod);
  const char *list = snapshot.text(ATTRIBUTES);
  std::memcpy(options.attributeList, list, std::strlen(list) + 1);
  splitAttributeNames(options.attributeList, options);
  // A limit below 1 is no limit: 0 is the default, and a negative one can mean nothing else.
  options.sizeLimit = snapshot.count(SIZE_LIMIT);
  options.pageSize = snapshot.count(PAGE_SIZE);
  options.rangeRetrieval = snapshot.number(RANGE_RETRIEVAL) != 0;
  options.results.includeDn = snapshot.number(INCLUDE_DN) != 0;
  options.results.identifierText = snapshot.number(IDENTIFIER_TEXT) != 0;
  options.results.encoding = snapshot.encoding;
}

}  // namespace ostrel
