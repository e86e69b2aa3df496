// The node's texts by where they go.
#include "rules/directory_texts.h"

#include "rules/option_values.h"

namespace ostrel {

bool goesToTheDirectory(NodeAttribute attribute) {
  return attribute == BIND_DN || attribute == PASSWORD || attribute == SEARCHBASE ||
         attribute == FILTER;
}

DirectoryEncoding attributeCopyEncoding(NodeAttribute attribute, DirectoryEncoding nodeEncoding) {
  // Tested first because only these texts follow the node's setting: with UTF-8 chosen, FILTER is
  // copied in UTF-8 while SERVER stays at one byte per unit.
  if (goesToTheDirectory(attribute)) return nodeEncoding;
  if (attribute == CLIENT_CERTIFICATE || attribute == CLIENT_KEY || attribute == CA_CERTIFICATES)
    return ENCODING_UTF_8;
  return ENCODING_ISO_8859_1;
}

bool readTextEncoding(const CciChar *value, DirectoryEncoding *encoding) {
  // The match is exact, case included: "utf-8" finds no row, so the index equals the count, 3, and
  // the result is false with ISO 8859-1 stored.
  const int known = optionValueIndex(value, TEXT_ENCODING_VALUES, TEXT_ENCODING_VALUE_COUNT);
  *encoding = known == TEXT_ENCODING_UTF_8 ? ENCODING_UTF_8 : ENCODING_ISO_8859_1;
  return known < TEXT_ENCODING_VALUE_COUNT;
}

bool sendsWhole(const CciChar *text, DirectoryEncoding encoding) {
  if (encoding == ENCODING_UTF_8) return true;
  for (; *text != 0; ++text) {
    // For example, 0x00E9 passes and 0x20AC does not.
    if (*text > 0x00FF) return false;
  }
  return true;
}

}  // namespace ostrel
