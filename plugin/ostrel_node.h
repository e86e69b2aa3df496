// The node class's public contract: its names, its terminals, its attributes in order with
// their kinds, and what a string attribute, an element's value and a filled template keep.
// Tools and tests may include it; it needs no other header.
#pragma once

namespace ostrel {

inline constexpr char16_t NODE_FACTORY_NAME[] = u"OstrelNodeFactory";
inline constexpr char16_t NODE_CLASS_NAME[] = u"OstrelNode";

inline constexpr char16_t INPUT_TERMINAL_NAME[] = u"in";
inline constexpr char16_t OUT_TERMINAL_NAME[] = u"out";
inline constexpr char16_t FAILURE_TERMINAL_NAME[] = u"failure";

// What an attribute holds. A text is kept cut to its capacity; every other kind is an
// integer, which the node reads as it reads any integer text, and the kind says which values
// mean something: a flow's tools refuse the others before any message runs.
enum class AttributeKind {
  TEXT,       // at most STRING_VALUE_CAPACITY units
  LONG_TEXT,  // at most LONG_STRING_VALUE_CAPACITY units
  SWITCH,     // 0 (off) or 1 (on)
  COUNT,      // 0 (off) or a number of things
  SECONDS,    // 0 (off) or a number of seconds
  BYTES,      // 0 (off) or a number of bytes
};

// The most code units a string attribute keeps; a longer value is cut to them.
inline constexpr int STRING_VALUE_CAPACITY = 127;
// The same for the texts that flows write long: templates and lists of attribute names.
inline constexpr int LONG_STRING_VALUE_CAPACITY = 1023;

// Every attribute, one row each: its enumerator, its name, its kind. The rows are in the
// order in which the host enumerates the attributes and every message reads them; they are
// only ever appended to, so that a flow saved with an earlier module keeps its meaning. The
// options beyond the nine are each off when unset: the node then makes one simple bind and one
// subtree search for all attributes, without bounds of its own.
#define OSTREL_NODE_ATTRIBUTES(ROW)                                         \
  ROW(SERVER, u"Server", TEXT)                                              \
  ROW(PORT, u"Port", TEXT)                                                  \
  ROW(BIND_DN, u"BindDN", TEXT)                                             \
  ROW(PASSWORD, u"Password", TEXT)                                          \
  ROW(SEARCHBASE_ELEMENT, u"SearchbaseElement", TEXT)                       \
  ROW(FILTER_ELEMENT, u"FilterElement", TEXT)                               \
  ROW(SEARCH_RESULTS_ROOT, u"SearchResultsRoot", TEXT)                      \
  ROW(SEARCHBASE, u"Searchbase", TEXT)                                      \
  ROW(FILTER, u"Filter", TEXT)                                              \
  /* keep up to this many bound connections between messages */             \
  ROW(KEEP_CONNECTIONS, u"KeepConnections", COUNT)                          \
  /* the bound of each connect and each wait for an answer */               \
  ROW(TIMEOUT, u"Timeout", SECONDS)                                         \
  /* "sub" (or empty), "one", "base" */                                     \
  ROW(SCOPE, u"Scope", TEXT)                                                \
  /* attribute descriptions to ask for, by blanks or commas; empty: all */  \
  ROW(ATTRIBUTES, u"Attributes", LONG_TEXT)                                 \
  /* at most this many entries, asked and counted */                        \
  ROW(SIZE_LIMIT, u"SizeLimit", COUNT)                                      \
  /* a filter with {Path} placeholders, each value escaped (RFC 4515) */    \
  ROW(FILTER_TEMPLATE, u"FilterTemplate", LONG_TEXT)                        \
  /* a DN with {Path} placeholders, each value escaped (RFC 4514) */        \
  ROW(SEARCHBASE_TEMPLATE, u"SearchbaseTemplate", LONG_TEXT)                \
  /* "ISO-8859-1" (or empty), "UTF-8" */                                    \
  ROW(TEXT_ENCODING, u"TextEncoding", TEXT)                                 \
  /* "cut" (or empty), "base64" */                                          \
  ROW(BINARY_VALUES, u"BinaryValues", TEXT)                                 \
  /* 1 gives each "Entry" a first child "DN" */                             \
  ROW(INCLUDE_DN, u"IncludeDN", SWITCH)                                     \
  /* at most this many bytes of entries received */                         \
  ROW(MAX_RESULT_BYTES, u"MaxResultBytes", BYTES)                           \
  /* 1 asks for TLS before the bind on a connection in the clear */         \
  ROW(START_TLS, u"StartTLS", SWITCH)                                       \
  /* seconds a kept connection may live; 0: 600 */                          \
  ROW(CONNECTION_LIFETIME, u"ConnectionLifetime", SECONDS)                  \
  /* pages of this many entries (paged results control) */                  \
  ROW(PAGE_SIZE, u"PageSize", COUNT)                                        \
  /* 1 asks for the rest of each attribute sent in ranges */                \
  ROW(RANGE_RETRIEVAL, u"RangeRetrieval", SWITCH)                           \
  /* 1 gives objectGUID and objectSid values in their text forms */         \
  ROW(IDENTIFIER_TEXT, u"IdentifierText", SWITCH)                           \
  /* "simple" (or empty), "EXTERNAL", "GSSAPI" */                           \
  ROW(BIND_METHOD, u"BindMethod", TEXT)                                     \
  /* file: the certificate that this node's connections present over TLS */ \
  ROW(CLIENT_CERTIFICATE, u"ClientCertificate", TEXT)                       \
  /* file: its private key */                                               \
  ROW(CLIENT_KEY, u"ClientKey", TEXT)                                       \
  /* file: the certificates that this node's connections trust */           \
  ROW(CA_CERTIFICATES, u"CACertificates", TEXT)                             \
  /* seconds an answer with entries is kept */                              \
  ROW(CACHE_SECONDS, u"CacheSeconds", SECONDS)                              \
  /* seconds an answer without entries is kept */                           \
  ROW(CACHE_MISS_SECONDS, u"CacheMissSeconds", SECONDS)                     \
  /* the most answers kept; 0: 10,000 */                                    \
  ROW(CACHE_ENTRIES, u"CacheEntries", COUNT)                                \
  /* seconds of "failure" without trying a directory found down */          \
  ROW(FAIL_FAST_SECONDS, u"FailFastSeconds", SECONDS)                       \
  /* 1 tells in a Failure element why a message left on "failure" */        \
  ROW(FAILURE_DETAIL, u"FailureDetail", SWITCH)

#define OSTREL_ATTRIBUTE_ENUMERATOR(enumerator, name, kind) enumerator,
enum NodeAttribute { OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_ENUMERATOR) NODE_ATTRIBUTE_COUNT };
#undef OSTREL_ATTRIBUTE_ENUMERATOR

struct NodeAttributeRow {
  const char16_t *name;
  AttributeKind kind;
};

#define OSTREL_ATTRIBUTE_ROW(enumerator, name, kind) {name, AttributeKind::kind},
inline constexpr NodeAttributeRow NODE_ATTRIBUTES[NODE_ATTRIBUTE_COUNT] = {
    OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_ROW)};
#undef OSTREL_ATTRIBUTE_ROW

#define OSTREL_ATTRIBUTE_NAME(enumerator, name, kind) name,
inline constexpr const char16_t *NODE_ATTRIBUTE_NAMES[NODE_ATTRIBUTE_COUNT] = {
    OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_NAME)};
#undef OSTREL_ATTRIBUTE_NAME

constexpr bool holdsText(AttributeKind kind) {
  return kind == AttributeKind::TEXT || kind == AttributeKind::LONG_TEXT;
}
// The most code units a text of that kind keeps; 0 for an integer.
constexpr int textCapacity(AttributeKind kind) {
  return kind == AttributeKind::TEXT        ? STRING_VALUE_CAPACITY
         : kind == AttributeKind::LONG_TEXT ? LONG_STRING_VALUE_CAPACITY
                                            : 0;
}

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

enum BindMethodValue {
  BIND_METHOD_DEFAULT,
  BIND_METHOD_SIMPLE,
  BIND_METHOD_EXTERNAL,
  BIND_METHOD_GSSAPI,
  BIND_METHOD_VALUE_COUNT
};
inline constexpr const char16_t *BIND_METHOD_VALUES[BIND_METHOD_VALUE_COUNT] = {
    u"", u"simple", u"EXTERNAL", u"GSSAPI"};

// The most code units the node reads of an element's value (a search base or filter taken
// from the message, a template's placeholder): the host's 512-byte buffer less the
// terminator. A longer value is cut to them.
inline constexpr int ELEMENT_VALUE_CAPACITY = 255;
// The most code units a filled template may hold; a longer one sends the message to
// "failure" without a search.
inline constexpr int FILLED_TEMPLATE_CAPACITY = 4095;

}  // namespace ostrel
