// Dotted paths ("Root.Properties.Base") resolved against a message tree through the host.
#pragma once

#include "plugin/host_interface.h"
#include "rules/element_path.h"

namespace ostrel {

// The first child of `parent` whose name equals `name` exactly, or null.
CciElement *findChildByName(int *rc, CciElement *parent, const CciChar *name);

// The element that `path` names below `start`, or null; a path without a full stop names
// none. `copyFailed`, when given, is set when a component's wide copy could not be made
// (the walk then gives null).
CciElement *findElementByPath(int *rc, CciElement *start, const char *path,
                              bool *copyFailed = nullptr);

// The element that `path` names below `start`, created where missing; `start` itself for a
// path without a full stop. Null, with `copyFailed` set, when a component's wide copy could
// not be made.
CciElement *createElementPath(int *rc, CciElement *start, const char *path,
                              bool *copyFailed = nullptr);

// The same two walks over a path parsed once; no copy is made, so none can fail.
CciElement *findElementAt(int *rc, CciElement *start, const ElementPath &path);
CciElement *createElementAt(int *rc, CciElement *start, const ElementPath &path);

}  // namespace ostrel
