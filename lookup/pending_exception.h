// A host exception that a call left pending goes straight back to the host.
#pragma once

#include "plugin/host_interface.h"

namespace ostrel {

// The pending host exception goes back through the module untouched; whatever the
// evaluation holds is released by its owners as the exception leaves.
[[noreturn]] inline void handExceptionBack() { cciRethrowLastException(nullptr); }

// Called after every host call of a message's road: an exception raised in the broker is
// never swallowed. Any other code is left to the caller's own course.
inline void handBackPendingException(const int *rc) {
  if (*rc == RC_EXCEPTION) handExceptionBack();
}

}  // namespace ostrel
