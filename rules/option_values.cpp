// Option values by index in their tables, and the split of the attribute list.
#include "rules/option_values.h"

// Must stand before ldap.h, which looks at this macro while it is being included to decide whether
// to declare its deprecated functions.
#define LDAP_DEPRECATED 1
#include <ldap.h>

#include <type_traits>

#include "text/blank_unit.h"

namespace ostrel {

namespace {

// Compares exactly, case included. The cast to unsigned matters for plain char where it is signed:
// byte 0xE9 would otherwise widen to a negative number and never equal 0x00E9.
template <typename Unit>
int valueIndex(const Unit *text, const char16_t *const *values, int count) {
  for (int index = 0; index < count; ++index) {
    const char16_t *value = values[index];
    size_t i = 0;
    while (text[i] != 0 && static_cast<std::make_unsigned_t<Unit>>(text[i]) == value[i]) ++i;
    // Both texts must end together, so neither "su" nor "subx" matches "sub".
    if (text[i] == 0 && value[i] == 0) return index;
  }
  return count;
}

}  // namespace

int optionValueIndex(const char *text, const char16_t *const *values, int count) {
  return valueIndex(text, values, count);
}

int optionValueIndex(const CciChar *text, const char16_t *const *values, int count) {
  return valueIndex(text, values, count);
}

// On false, `*scope` keeps its earlier value, so the caller must check the result before using it.
bool scopeOfValue(int index, int *scope) {
  switch (index) {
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

bool serverOrderOfValue(int index, ServerOrder *order) {
  switch (index) {
    case SERVER_ORDER_DEFAULT:
    case SERVER_ORDER_LIST:
      *order = SERVER_ORDER_FIRST;
      return true;
    case SERVER_ORDER_ROTATE:
      *order = SERVER_ORDER_ROTATED;
      return true;
    case SERVER_ORDER_RANDOM:
      *order = SERVER_ORDER_AT_RANDOM;
      return true;
    default:
      return false;
  }
}

bool isAttributeSeparator(char c) { return c == ',' || isBlankUnit(static_cast<unsigned char>(c)); }

// The names point into `text`, which must outlive them. "cn, mail" gives 2: the comma and the
// blank both become terminators, and runs of separators yield no empty names.
size_t splitAttributeNames(char *text, char **names, size_t most) {
  size_t count = 0;
  for (char *cursor = text; *cursor != '\0';) {
    if (isAttributeSeparator(*cursor)) {
      *cursor++ = '\0';
      continue;
    }
    // Names beyond `most` are skipped without being counted, though the separators after them are
    // still overwritten.
    if (count < most) names[count++] = cursor;
    while (*cursor != '\0' && !isAttributeSeparator(*cursor)) ++cursor;
  }
  names[count] = nullptr;
  return count;
}

}  // namespace ostrel
