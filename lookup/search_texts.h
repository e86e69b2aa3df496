// How the node reads one message for its search base and filter: through the host's calls.
#pragma once

#include "plugin/host_interface.h"
#include "rules/search_plan_texts.h"

namespace ostrel {

// The input message and the return-code slot of its evaluation.
struct HostMessage {
  int *rc;
  CciMessage *input;
};

// The reader of `message` for planText: an element attribute's value as the host gives it,
// cut to the node's buffer; a placeholder's value whole, or unreadable when the host cannot
// give all of it. `message` outlives the reader.
MessageReader hostMessageReader(HostMessage &message);

}  // namespace ostrel
