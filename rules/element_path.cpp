// The one walk of a dotted path, over the tree interface.
#include "rules/element_path.h"

#include <cstring>

#include "text/text_conversion.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

// The wide name of the component that starts at `cursor`, and in `*rest` where the next
// one starts (null after the last). Null when the copy could not be made.
CciChar *componentName(const char *cursor, const char **rest) {
  const char *stop = std::strchr(cursor, '.');
  size_t length = stop != nullptr ? static_cast<size_t>(stop - cursor) : std::strlen(cursor);
  *rest = stop != nullptr ? stop + 1 : nullptr;
  // Attribute values are too short to hold a longer component, but a direct caller may
  // pass one.
  if (length > PATH_COMPONENT_BYTES - 1) length = PATH_COMPONENT_BYTES - 1;
  char component[PATH_COMPONENT_BYTES];
  std::memcpy(component, cursor, length);
  component[length] = '\0';
  return toWideCopy(component);
}

}  // namespace

void parseElementPath(const char *path, ElementPath &parsed) {
  parsed.components = 0;
  const size_t length = strnlen(path, ELEMENT_PATH_UNITS - 1);
  const char *end = path + length;
  const char *first = static_cast<const char *>(std::memchr(path, '.', length));
  parsed.namesElement = first != nullptr;
  if (first == nullptr) return;
  CciChar *out = parsed.names;
  for (const char *cursor = first + 1;; ++cursor) {
    const char *stop =
        static_cast<const char *>(std::memchr(cursor, '.', static_cast<size_t>(end - cursor)));
    const char *componentEnd = stop != nullptr ? stop : end;
    size_t units = static_cast<size_t>(componentEnd - cursor);
    // The units fit: each component takes the place of its text and the full stop before it.
    widenInto(out, cursor, units);
    out += units + 1;
    parsed.units[parsed.components++] = static_cast<unsigned char>(units);
    if (stop == nullptr) return;
    cursor = stop;
  }
}

void *walkElementPath(const ElementTree &tree, void *start, const char *path, bool createMissing,
                      bool *copyFailed) {
  const char *first = std::strchr(path, '.');
  if (first == nullptr) return createMissing ? start : nullptr;
  void *current = start;
  for (const char *cursor = first + 1; cursor != nullptr;) {
    WideCopy name(componentName(cursor, &cursor));
    if (!name) {
      if (copyFailed != nullptr) *copyFailed = true;
      return nullptr;
    }
    current = stepToChild(tree, current, name.get(), createMissing);
    if (current == nullptr) return nullptr;
  }
  return current;
}

}  // namespace ostrel
