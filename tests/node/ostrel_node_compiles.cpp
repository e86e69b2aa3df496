// Compile-only check: the node's public header stands alone, with no other header of ours in
// reach, as a tool that includes it first and only would compile it.
#include "plugin/ostrel_node.h"

static_assert(sizeof(ostrel::NODE_CLASS_NAME) > sizeof(char16_t));
static_assert(ostrel::STRING_VALUE_CAPACITY > 0);
