// The attributes of an "OstrelNode": the order of the table is the order every message reads.
#pragma once

#include <cstdint>

#include "node/node_context.h"
#include "plugin/host_interface.h"

namespace ostrel {

enum NodeAttribute {
  SERVER,
  PORT,
  BIND_DN,
  PASSWORD,
  SEARCHBASE_ELEMENT,
  FILTER_ELEMENT,
  SEARCH_RESULTS_ROOT,
  SEARCHBASE,
  FILTER,
  // Appended after the nine, each off (0) by default.
  KEEP_CONNECTIONS,
  TIMEOUT,
  NODE_ATTRIBUTE_COUNT
};

inline constexpr const CciChar *NODE_ATTRIBUTE_NAMES[NODE_ATTRIBUTE_COUNT] = {
    u"Server",
    u"Port",
    u"BindDN",
    u"Password",
    u"SearchbaseElement",
    u"FilterElement",
    u"SearchResultsRoot",
    u"Searchbase",
    u"Filter",
    u"KeepConnections",
    u"Timeout",
};

inline constexpr int32_t NODE_ATTRIBUTE_TYPES[NODE_ATTRIBUTE_COUNT] = {
    ATTRIBUTE_TYPE_STRING, ATTRIBUTE_TYPE_STRING,  ATTRIBUTE_TYPE_STRING,  ATTRIBUTE_TYPE_STRING,
    ATTRIBUTE_TYPE_STRING, ATTRIBUTE_TYPE_STRING,  ATTRIBUTE_TYPE_STRING,  ATTRIBUTE_TYPE_STRING,
    ATTRIBUTE_TYPE_STRING, ATTRIBUTE_TYPE_INTEGER, ATTRIBUTE_TYPE_INTEGER,
};

}  // namespace ostrel
