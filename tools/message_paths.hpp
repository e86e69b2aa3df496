// The node's dotted element paths, walked over the runner's copy of a message by the node's own
// rule (rules/element_path.h).
#pragma once

#include "host/host.hpp"
#include "rules/element_path.h"

namespace ostrel::run {

// The element that the narrow `path` names in `root`, as the node finds it in the host's
// message; null when it names none.
const host::Tree *elementAt(const host::Tree &root, const char *path);
// The same over a path parsed once.
const host::Tree *elementAt(const host::Tree &root, const ElementPath &path);

}  // namespace ostrel::run
