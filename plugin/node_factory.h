// The module's one export, which the host finds by name and calls without arguments.
#pragma once

#include "plugin/host_interface.h"

extern "C" {
// Creates the factory "OstrelNodeFactory" and defines the class "OstrelNode" on it; gives
// the factory, or null when the host gave none.
__attribute__((visibility("default"))) CciFactory *qvnGetMessageflowNodeFactory(void);
}
