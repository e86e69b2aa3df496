// Dotted paths resolved in a message tree: found in the input message, created in the output.
#include "lookup/element_paths.h"

#include <cstring>

#include "lookup/pending_exception.h"
#include "text/text_conversion.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

enum : int {
  COMPONENT_BUFFER_SIZE = 256,  // bytes, terminator included
  NAME_BUFFER_UNITS = 256,      // wide characters: the 512 bytes given to cniElementName
};

// The wide name of the component that starts at `cursor`, and in `*rest` where the next
// one starts (null after the last). Null when the copy could not be made.
CciChar *componentName(const char *cursor, const char **rest) {
  const char *stop = std::strchr(cursor, '.');
  size_t length = stop != nullptr ? static_cast<size_t>(stop - cursor) : std::strlen(cursor);
  *rest = stop != nullptr ? stop + 1 : nullptr;
  // Attribute values are too short to hold a longer component, but a direct caller may
  // pass one: it is cut to the buffer, which is also all of a name that the host shows
  // in a 512-byte name buffer.
  if (length > COMPONENT_BUFFER_SIZE - 1) length = COMPONENT_BUFFER_SIZE - 1;
  char component[COMPONENT_BUFFER_SIZE];
  std::memcpy(component, cursor, length);
  component[length] = '\0';
  return toWideCopy(component);
}

void reportCopyFailed(bool *copyFailed) {
  if (copyFailed != nullptr) *copyFailed = true;
}

}  // namespace

CciElement *findChildByName(int *rc, CciElement *parent, const CciChar *name) {
  CciChar buffer[NAME_BUFFER_UNITS];
  buffer[0] = 0;
  CciElement *child = cniFirstChild(rc, parent);
  handBackPendingException(rc);
  for (; child != nullptr; child = cniNextSibling(rc, child), handBackPendingException(rc)) {
    cniElementName(rc, child, buffer, static_cast<int>(sizeof buffer));
    handBackPendingException(rc);
    // The host promises a terminated name; should it break that promise, the comparison
    // still ends at the buffer's last unit.
    buffer[NAME_BUFFER_UNITS - 1] = 0;
    if (wideEquals(buffer, name)) return child;
  }
  return nullptr;
}

namespace {

// The one walk over a path's components. The text before the first full stop stands for
// the start element and is never compared, so a path without one has no components: it
// names no element to find, and the start element itself as the end of a created path.
// A missing child ends a lookup with null; with `createMissing` it is created in its place
// (every later component then is created too, since a new element has no children).
CciElement *walkElementPath(int *rc, CciElement *start, const char *path, bool createMissing,
                            bool *copyFailed) {
  const char *first = std::strchr(path, '.');
  if (first == nullptr) return createMissing ? start : nullptr;
  CciElement *current = start;
  for (const char *cursor = first + 1; cursor != nullptr;) {
    WideCopy name(componentName(cursor, &cursor));
    if (!name) {
      reportCopyFailed(copyFailed);
      return nullptr;
    }
    CciElement *child = findChildByName(rc, current, name.get());
    if (child == nullptr) {
      if (!createMissing) return nullptr;
      // No element to name: the path cannot be completed, and its caller takes the null
      // results element for the failure it is.
      child = cniCreateElementAsLastChild(rc, current);
      handBackPendingException(rc);
      if (child == nullptr) return nullptr;
      // The host keeps its own copy of the name, so ours may go with the component.
      cniSetElementName(rc, child, name.get());
      handBackPendingException(rc);
      cniSetElementType(rc, child, ELEMENT_TYPE_NAME);
      handBackPendingException(rc);
    }
    current = child;
  }
  return current;
}

}  // namespace

CciElement *findElementByPath(int *rc, CciElement *start, const char *path, bool *copyFailed) {
  return walkElementPath(rc, start, path, false, copyFailed);
}

CciElement *createElementPath(int *rc, CciElement *start, const char *path, bool *copyFailed) {
  return walkElementPath(rc, start, path, true, copyFailed);
}

}  // namespace ostrel
