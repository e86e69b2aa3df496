// Dotted paths ("Root.Properties.Base") walked over any message tree that can name its
// children: the host's, through its calls, and the runner's copy of a message alike.
#pragma once

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "text/wide_text.h"

namespace ostrel {

enum : int {
  // A name as the node reads it: the 512 bytes that it hands the host for one, whose last
  // unit is the terminator.
  ELEMENT_NAME_UNITS = 256,
  // The longest component of a path, in bytes, terminator included; a longer one is cut to
  // it, which is also all of a name that the host shows in ELEMENT_NAME_UNITS.
  PATH_COMPONENT_BYTES = 256,
};

// A message tree as the walk sees it; its elements are opaque to the walk. A callback may
// leave by an exception (the host's), which the walk lets pass, owning nothing then.
struct ElementTree {
  // The child of `parent` after `previous`, or its first child when `previous` is null; null
  // after the last.
  void *(*nextChild)(void *context, void *parent, void *previous);
  // The element's name into `name`, ELEMENT_NAME_UNITS units, as the host writes one.
  void (*readName)(void *context, void *element, CciChar *name);
  // A new last child of `parent` with the name `name` and the type ELEMENT_TYPE_NAME, or null
  // when none could be made. May be null where the tree is only read.
  void *(*createChild)(void *context, void *parent, const CciChar *name);
  void *context;
};

enum : int {
  // The most units of a parsed path: an element attribute's text, each full stop turned into
  // a component's terminator, and the last component's terminator.
  ELEMENT_PATH_UNITS = STRING_VALUE_CAPACITY + 1,
};

// A dotted path as the walk reads it, made once from its text: the components after the first,
// each widened as walkElementPath widens it and terminated, one after another in `names`.
struct ElementPath {
  CciChar names[ELEMENT_PATH_UNITS];
  // Each component's units without its terminator, so that the walk steps from one name to
  // the next without measuring it: fewer than ELEMENT_PATH_UNITS each, so a byte holds one.
  unsigned char units[ELEMENT_PATH_UNITS];
  int components = 0;
  bool namesElement = false;  // false for a path without a full stop
};

static_assert(ELEMENT_PATH_UNITS - 1 <= 255, "a component's units fit a byte");

// `path` parsed. A text longer than an element attribute holds is cut to ELEMENT_PATH_UNITS - 1
// bytes first, as the node's copy of the attribute is.
void parseElementPath(const char *path, ElementPath &parsed);

// The first child of `parent` whose name equals `name` exactly, code unit for code unit, or
// null. Written here and always inlined, with the walk below, so that a caller whose tree's
// calls are known where it walks has them made directly, without a call through the tree for
// each child: the walk is on every message's road, twice or three times.
[[gnu::always_inline]] inline void *findChildNamed(const ElementTree &tree, void *parent,
                                                   const CciChar *name) {
  CciChar buffer[ELEMENT_NAME_UNITS];
  for (void *child = tree.nextChild(tree.context, parent, nullptr); child != nullptr;
       child = tree.nextChild(tree.context, parent, child)) {
    buffer[0] = 0;
    tree.readName(tree.context, child, buffer);
    // The host promises a terminated name; should it break that promise, the comparison
    // still ends at the buffer's last unit.
    buffer[ELEMENT_NAME_UNITS - 1] = 0;
    if (wideEquals(buffer, name)) return child;
  }
  return nullptr;
}

// One step of a walk: the child of `current` named `name`, created in its place when it is
// missing and `createMissing` is set; null when there is none.
[[gnu::always_inline]] inline void *stepToChild(const ElementTree &tree, void *current,
                                                const CciChar *name, bool createMissing) {
  void *child = findChildNamed(tree, current, name);
  if (child != nullptr) return child;
  // Once one is created every later component is too, since a new element has no
  // children. No element to name: the path cannot be completed, and its caller takes
  // the null for the failure it is.
  if (!createMissing || tree.createChild == nullptr) return nullptr;
  return tree.createChild(tree.context, current, name);
}

// walkElementPath over a parsed path: the same elements, the same host calls, no copy made.
[[gnu::always_inline]] inline void *walkParsedPath(const ElementTree &tree, void *start,
                                                   const ElementPath &path, bool createMissing) {
  if (!path.namesElement) return createMissing ? start : nullptr;
  void *current = start;
  const CciChar *name = path.names;
  for (int component = 0; component < path.components; ++component) {
    current = stepToChild(tree, current, name, createMissing);
    if (current == nullptr) return nullptr;
    name += path.units[component] + 1;
  }
  return current;
}

// The element that `path` names below `start`. The text before the first full stop stands for
// `start` and is never compared; each further component names the first child of that name,
// its bytes widened one to one (ISO 8859-1). A path without a full stop names no element to
// find, and `start` itself as the end of a created path. A missing child ends a lookup with
// null; with `createMissing` it is created in its place. Null, with `*copyFailed` set when it is
// given, when a component's wide copy could not be made.
void *walkElementPath(const ElementTree &tree, void *start, const char *path, bool createMissing,
                      bool *copyFailed);

}  // namespace ostrel
