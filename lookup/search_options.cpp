// Scope, requested attributes, size limit and the result's shape, from the attribute texts.
#include "lookup/search_options.h"

#include <cstdint>
#include <cstring>

#include "text/blank_unit.h"
#include "text/decimal_number.h"

namespace ostrel {

namespace {

bool isSeparator(char c) { return c == ',' || isBlankUnit(static_cast<unsigned char>(c)); }

bool readScope(const char *text, int *scope) {
  if (text[0] == '\0' || std::strcmp(text, "sub") == 0) {
    *scope = LDAP_SCOPE_SUBTREE;
  } else if (std::strcmp(text, "one") == 0) {
    *scope = LDAP_SCOPE_ONELEVEL;
  } else if (std::strcmp(text, "base") == 0) {
    *scope = LDAP_SCOPE_BASE;
  } else {
    return false;
  }
  return true;
}

bool readBinaryValues(const char *text, bool *base64) {
  *base64 = std::strcmp(text, "base64") == 0;
  return *base64 || text[0] == '\0' || std::strcmp(text, "cut") == 0;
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

int32_t readInteger(const char *text) { return readSaturatingDecimal(text, SIZE_MAX); }

}  // namespace

void readSearchOptions(AttributeSnapshot &snapshot, SearchOptions &options) {
  options.attributes = nullptr;
  options.valid = false;
  // Without all of its copies the snapshot is not searched with at all.
  if (!snapshot.complete) return;
  options.valid = snapshot.encodingKnown;
  if (!readScope(snapshot.text(SCOPE), &options.scope)) options.valid = false;
  if (!readBinaryValues(snapshot.text(BINARY_VALUES), &options.results.base64Binary))
    options.valid = false;
  splitAttributeNames(snapshot.texts[ATTRIBUTES].get(), options);
  // A limit below 1 is no limit: 0 is the default, and a negative one can mean nothing else.
  int32_t sizeLimit = readInteger(snapshot.text(SIZE_LIMIT));
  options.sizeLimit = sizeLimit > 0 ? sizeLimit : 0;
  options.results.includeDn = readInteger(snapshot.text(INCLUDE_DN)) != 0;
  options.results.encoding = snapshot.encoding;
}

}  // namespace ostrel
