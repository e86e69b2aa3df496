// The attributes of an "OstrelNode": the order of the table is the order every message reads.
#pragma once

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
};

}  // namespace ostrel
