/* Compile-only check: the host interface header is valid C11 on its own. */
#include "plugin/host_interface.h"

/* A C module sees the same record sizes and codes as the C++ host. */
typedef char exception_data_is_576_bytes[sizeof(CciExceptionData) == 576 ? 1 : -1];
typedef char rc_exception_is_64[RC_EXCEPTION == 64 ? 1 : -1];

NodeClassFunctionTable hostInterfaceCompilesAsC;
