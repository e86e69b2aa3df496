// The node's readings of integer texts, over the one decimal reading of text/.
#include "rules/integer_text.h"

#include <climits>

#include "text/decimal_number.h"

namespace ostrel {

int32_t readIntegerText(const CciChar *text) {
  return readSaturatingDecimal(text, INTEGER_TEXT_READ_UNITS);
}

int readPortNumber(const char *portText) {
  static_assert(INT_MIN == INT32_MIN && INT_MAX == INT32_MAX, "the port saturates at int");
  return readSaturatingDecimal(portText, SIZE_MAX);
}

}  // namespace ostrel
