// The node's guide for the walk over its Server list: where each new connection starts
// (ServerOrder) and which servers it passes by (the node's record of their health).
#pragma once

#include "lookup/server_health.h"
#include "node/node_context.h"
#include "rules/dns_server_items.h"
#include "rules/server_list.h"

namespace ostrel {

// The node's record, made by the first new connection over a list of two or more servers and
// shared by every thread; null when no memory was left (the list is then walked as written).
ServerHealth *nodeServerHealth(NodeContext *context);

// One new connection's walk as the node guides it: from the start that `order` gives, past the
// servers set aside, each server's outcome noted in the record, its "dns:" items the node's
// last answers. It lives for the connection's
// walk; the probes it holds are given back when it goes.
struct NodeServerWalk {
  NodeContext *node;
  ServerOrder order;
  HealthWalk health;
  WalkGuide guide;
  SrvSource srvSource;  // the node's last answers for its "dns:" items

  NodeServerWalk(NodeContext *walkedNode, ServerOrder walkOrder);
  NodeServerWalk(const NodeServerWalk &) = delete;
  NodeServerWalk &operator=(const NodeServerWalk &) = delete;
};

}  // namespace ostrel
