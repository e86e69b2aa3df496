// The TLS context that a node's connections share (rules/tls_context_share.h).
#pragma once

#include "node/node_context.h"
#include "rules/tls_context_share.h"

namespace ostrel {

// The node's share, made at the first call; null when it cannot be made (each connection then
// makes a context of its own). Like the node, it is never released by the module.
TlsContextShare *nodeTlsContextShare(NodeContext *context);

}  // namespace ostrel
