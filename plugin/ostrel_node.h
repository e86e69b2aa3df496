// The node class's public contract: its names, its terminals, its attributes in order, and
// what a string attribute and an element's value keep. Tools and tests may include it; it
// needs no other header.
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
  // Options beyond the nine, each off when unset: the node then works as it always has.
  KEEP_CONNECTIONS,     // integer: keep up to this many bound connections between messages
  TIMEOUT,              // integer: seconds, the bound of each connect and each wait for an answer
  SCOPE,                // "sub" (or empty), "one", "base"
  ATTRIBUTES,           // attribute descriptions to ask for, by blanks or commas; empty: all
  SIZE_LIMIT,           // integer: at most this many entries, asked and counted; 0: none
  FILTER_TEMPLATE,      // a filter with {Path} placeholders, each value escaped (RFC 4515)
  SEARCHBASE_TEMPLATE,  // a DN with {Path} placeholders, each value escaped (RFC 4514)
  TEXT_ENCODING,        // "ISO-8859-1" (or empty), "UTF-8"
  BINARY_VALUES,        // "cut" (or empty), "base64"
  INCLUDE_DN,           // integer: 1 gives each "Entry" a first child "DN"
  MAX_RESULT_BYTES,     // integer: at most this many bytes of entries received; 0: none
  START_TLS,            // integer: 1 asks for TLS before the bind on a connection in the clear
  CONNECTION_LIFETIME,  // integer: seconds a kept connection may live; 0: 600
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
    u"KeepConnections",
    u"Timeout",
    u"Scope",
    u"Attributes",
    u"SizeLimit",
    u"FilterTemplate",
    u"SearchbaseTemplate",
    u"TextEncoding",
    u"BinaryValues",
    u"IncludeDN",
    u"MaxResultBytes",
    u"StartTLS",
    u"ConnectionLifetime",
};

// The values that the enumerated options take, the default first (the empty text, then its
// name); any other value sends every message to "failure".
enum ScopeValue { SCOPE_DEFAULT, SCOPE_SUB, SCOPE_ONE, SCOPE_BASE, SCOPE_VALUE_COUNT };
inline constexpr const char16_t *SCOPE_VALUES[SCOPE_VALUE_COUNT] = {u"", u"sub", u"one", u"base"};

enum TextEncodingValue {
  TEXT_ENCODING_DEFAULT,
  TEXT_ENCODING_ISO_8859_1,
  TEXT_ENCODING_UTF_8,
  TEXT_ENCODING_VALUE_COUNT
};
inline constexpr const char16_t *TEXT_ENCODING_VALUES[TEXT_ENCODING_VALUE_COUNT] = {
    u"", u"ISO-8859-1", u"UTF-8"};

enum BinaryValuesValue {
  BINARY_VALUES_DEFAULT,
  BINARY_VALUES_CUT,
  BINARY_VALUES_BASE64,
  BINARY_VALUES_VALUE_COUNT
};
inline constexpr const char16_t *BINARY_VALUES_VALUES[BINARY_VALUES_VALUE_COUNT] = {u"", u"cut",
                                                                                    u"base64"};

// The most code units a string attribute keeps; a longer value is cut to them.
inline constexpr int STRING_VALUE_CAPACITY = 127;
// The most code units the node reads of an element's value (a search base or filter taken
// from the message, a template's placeholder) and that an expanded template may hold: the
// host's 512-byte buffer less the terminator. A longer value is cut to them.
inline constexpr int ELEMENT_VALUE_CAPACITY = 255;

}  // namespace ostrel
