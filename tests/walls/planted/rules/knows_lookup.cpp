// Planted: the rules may not reach into the node's directory work.
#include "lookup/directory_search.h"
