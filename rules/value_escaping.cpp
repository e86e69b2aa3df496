// RFC 4515 and RFC 4514 escaping of one value into a bounded wide text.
#include "rules/value_escaping.h"

namespace ostrel {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// Writes only the low byte of the unit, high digit first: "*" (0x2A) becomes \2a. That suffices
// for NUL and the ASCII filter specials passed here.
void appendHexEscape(WideTextBuilder &builder, CciChar unit) {
  appendUnit(builder, u'\\');
  appendUnit(builder, static_cast<CciChar>(HEX_DIGITS[(unit >> 4) & 0xF]));
  appendUnit(builder, static_cast<CciChar>(HEX_DIGITS[unit & 0xF]));
}

bool isFilterSpecial(CciChar unit) {
  return unit == u'*' || unit == u'(' || unit == u')' || unit == u'\\';
}

bool isDnSpecial(CciChar unit) {
  return unit == u',' || unit == u'+' || unit == u'"' || unit == u'\\' || unit == u'<' ||
         unit == u'>' || unit == u';';
}

}  // namespace

void appendUnit(WideTextBuilder &builder, CciChar unit) {
  // One unit is kept back for the terminator.
  if (builder.length + 1 >= builder.capacity) {
    // The length stays as it is, so every later unit is refused too. An escape can be cut after
    // its backslash, so the text is usable only while this flag is unset.
    builder.overflowed = true;
    return;
  }
  builder.units[builder.length++] = unit;
  builder.units[builder.length] = 0;
}

void appendEscapedValue(WideTextBuilder &builder, EscapePlace place, const CciChar *value,
                        size_t length) {
  for (size_t i = 0; i < length; ++i) {
    CciChar unit = value[i];
    // Tested before the place, since both forms write NUL as \00; a raw zero would end the text
    // early.
    if (unit == 0) {
      appendHexEscape(builder, unit);
    } else if (place == ESCAPE_FOR_FILTER) {
      if (isFilterSpecial(unit)) {
        appendHexEscape(builder, unit);
      } else {
        appendUnit(builder, unit);
      }
    } else {
      // A value of one blank is both leading and trailing, yet gets a single backslash.
      bool leading = i == 0 && (unit == u'#' || unit == u' ');
      bool trailing = i + 1 == length && unit == u' ';
      if (isDnSpecial(unit) || leading || trailing) appendUnit(builder, u'\\');
      appendUnit(builder, unit);
    }
  }
}

}  // namespace ostrel
