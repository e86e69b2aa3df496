// The node's whole job for one message: search the directory, send on the enriched copy.
#pragma once

#include "plugin/host_interface.h"

namespace ostrel {

// Slot 6. `first` and `second` go unchanged to the propagation; `message` is never changed.
void evaluate(CciContext *context, CciHostValue *first, CciHostValue *second, CciMessage *message);

}  // namespace ostrel
