// The "Failure" element that tells, under the results element, why a message left on
// "failure" (FailureDetail).
#pragma once

#include "plugin/host_interface.h"
#include "rules/directory_outcome.h"

namespace ostrel {

// Appends "Failure" to `resultsElement` with the children "Stage", "Code", "Name", "Text" and
// "Server", each holding its text from `outcome`. Host failures are handled as the result
// tree's are: a pending exception goes back at once, any other code is left in `*rc`.
void appendFailureElement(int *rc, CciElement *resultsElement, const DirectoryOutcome &outcome);

}  // namespace ostrel
