// One TLS context share per node context, made by the first message that names TLS files.
#include "lookup/node_tls_context.h"

#include "lookup/node_slot.h"

namespace ostrel {

TlsContextShare *nodeTlsContextShare(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(&context->tlsContextShare, createTlsContextShare, releaseTlsContextShare);
}

}  // namespace ostrel
