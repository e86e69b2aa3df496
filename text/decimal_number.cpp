// Signed decimal numbers read from narrow or wide text, saturating at the 32-bit bounds.
#include "text/decimal_number.h"

#include <type_traits>

#include "text/blank_unit.h"

namespace ostrel {

namespace {

// One reading for both widths: each unit is taken as unsigned, so that no byte above 0x7F
// and no wide unit above 0x00FF can pass for a blank, a sign or a digit.
template <typename Unit>
int32_t readDecimal(const Unit *text, size_t readLimit) {
  auto unitAt = [text](size_t i) { return static_cast<std::make_unsigned_t<Unit>>(text[i]); };
  size_t i = 0;
  while (i < readLimit && isBlankUnit(unitAt(i))) ++i;
  bool negative = false;
  if (i < readLimit && (unitAt(i) == u'+' || unitAt(i) == u'-')) {
    negative = unitAt(i) == u'-';
    ++i;
  }
  // Past 2^31 the magnitude saturates either way, so it stops growing there and cannot
  // overflow however many digits follow.
  const int64_t ceiling = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < readLimit && unitAt(i) >= u'0' && unitAt(i) <= u'9'; ++i) {
    magnitude = magnitude * 10 + (unitAt(i) - u'0');
    if (magnitude > ceiling) magnitude = ceiling;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace

int32_t readSaturatingDecimal(const CciChar *text, size_t readLimit) {
  return readDecimal(text, readLimit);
}

int32_t readSaturatingDecimal(const char *text, size_t readLimit) {
  return readDecimal(text, readLimit);
}

}  // namespace ostrel
