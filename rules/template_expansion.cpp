// Template expansion: literal text, doubled braces, and escaped element values.
#include "rules/template_expansion.h"

#include "rules/directory_texts.h"

namespace ostrel {

namespace {

// The path between a placeholder's braces, from `start` up to `stop`, as narrow text.
// False when a unit has no narrow form or the path is too long for any element path.
bool copyPath(const CciChar *start, const CciChar *stop, char *path) {
  size_t length = static_cast<size_t>(stop - start);
  if (length >= TEMPLATE_PATH_BYTES) return false;
  for (size_t i = 0; i < length; ++i) {
    if (start[i] > 0x00FF) return false;
    path[i] = static_cast<char>(start[i]);
  }
  path[length] = '\0';
  return true;
}

}  // namespace

TemplateOutcome expandTemplate(const CciChar *text, EscapePlace place,
                               const TemplateValueLookup &lookup, CciChar *result, size_t capacity,
                               TemplateSpan *problem) {
  const auto stopAt = [text, problem](const CciChar *from, const CciChar *to,
                                      TemplateOutcome outcome) {
    if (problem != nullptr)
      *problem = TemplateSpan{static_cast<size_t>(from - text), static_cast<size_t>(to - from)};
    return outcome;
  };
  WideTextBuilder builder{result, capacity, 0, capacity == 0};
  if (capacity > 0) result[0] = 0;
  for (const CciChar *cursor = text; *cursor != 0;) {
    if (*cursor == u'}') {
      if (cursor[1] != u'}') return stopAt(cursor, cursor + 1, TEMPLATE_MALFORMED);
      appendUnit(builder, u'}');
      cursor += 2;
    } else if (*cursor != u'{') {
      appendUnit(builder, *cursor);
      ++cursor;
    } else if (cursor[1] == u'{') {
      appendUnit(builder, u'{');
      cursor += 2;
    } else {
      const CciChar *start = cursor + 1;
      const CciChar *stop = start;
      while (*stop != 0 && *stop != u'}') ++stop;
      if (*stop == 0) return stopAt(cursor, cursor + 1, TEMPLATE_MALFORMED);
      char path[TEMPLATE_PATH_BYTES];
      if (!copyPath(start, stop, path)) return stopAt(cursor, stop + 1, TEMPLATE_ELEMENT_MISSING);
      CciChar value[TEMPLATE_VALUE_UNITS];
      value[0] = 0;
      size_t length = 0;
      TemplateOutcome found = lookup.fetch(lookup.context, path, value, &length);
      if (found != TEMPLATE_EXPANDED) return stopAt(cursor, stop + 1, found);
      // A lookup that claims more than its buffer holds cannot make the copy read past it.
      if (length > TEMPLATE_VALUE_UNITS - 1) length = TEMPLATE_VALUE_UNITS - 1;
      appendEscapedValue(builder, place, value, length);
      cursor = stop + 1;
    }
    // Nothing that follows can make an overlong result fit again.
    if (builder.overflowed) return TEMPLATE_TOO_LONG;
  }
  return builder.overflowed ? TEMPLATE_TOO_LONG : TEMPLATE_EXPANDED;
}

TemplateOutcome fillSearchText(const CciChar *templateText, EscapePlace place,
                               const TemplateValueLookup &lookup, DirectoryEncoding encoding,
                               NarrowCopy *filled, TemplateSpan *problem) {
  filled->reset();
  CciChar expanded[FILLED_TEMPLATE_CAPACITY + 1];
  TemplateOutcome outcome =
      expandTemplate(templateText, place, lookup, expanded, FILLED_TEMPLATE_CAPACITY + 1, problem);
  if (outcome != TEMPLATE_EXPANDED) return outcome;
  if (!sendsWhole(expanded, encoding)) return TEMPLATE_UNSENDABLE;
  filled->reset(toDirectoryCopy(expanded, encoding));
  return *filled ? TEMPLATE_EXPANDED : TEMPLATE_OUT_OF_MEMORY;
}

}  // namespace ostrel
