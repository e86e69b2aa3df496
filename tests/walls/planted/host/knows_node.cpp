// Planted for the include-rule test: the host reading the module's insides.
#include "node/node_context.h"
