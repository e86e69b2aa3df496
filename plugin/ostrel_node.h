// The node class's public contract: its names, its terminals, its attributes in order, and
// what a string attribute keeps. Tools and tests may include it; it needs no other header.
#pragma once

namespace ostrel {

inline constexpr char16_t NODE_FACTORY_NAME[] = u"OstrelNodeFactory";
inline constexpr char16_t NODE_CLASS_NAME[] = u"OstrelNode";

inline constexpr char16_t INPUT_TERMINAL_NAME[] = u"in";
inline constexpr char16_t OUT_TERMINAL_NAME[] = u"out";
inline constexpr char16_t FAILURE_TERMINAL_NAME[] = u"failure";

// The order in which the host enumerates the attributes, and in which every message reads
// them. The table is only ever appended to: a flow saved with an earlier module keeps its
// meaning.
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

inline constexpr const char16_t *NODE_ATTRIBUTE_NAMES[NODE_ATTRIBUTE_COUNT] = {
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

// The most code units a string attribute keeps; a longer value is cut to them.
inline constexpr int STRING_VALUE_CAPACITY = 127;

}  // namespace ostrel
