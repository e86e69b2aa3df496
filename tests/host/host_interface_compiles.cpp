// Compile-only check: the host interface header is valid C++ on its own.
#include "plugin/host_interface.h"

static_assert(sizeof(CciChar) == 2);
static_assert(sizeof(CciExceptionData) == CCI_EXCEPTION_DATA_SIZE);
static_assert(sizeof(NodeClassFunctionTable) == 6 * sizeof(void *));
