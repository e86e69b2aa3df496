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

// How a new connection chooses the server of the list it starts at.
enum ServerOrderValue {
  SERVER_ORDER_DEFAULT,
  SERVER_ORDER_LIST,
  SERVER_ORDER_ROTATE,
  SERVER_ORDER_RANDOM,
  SERVER_ORDER_VALUE_COUNT
};
inline constexpr const char16_t *SERVER_ORDER_VALUES[SERVER_ORDER_VALUE_COUNT] = {
    u"", u"list", u"rotate", u"random"};

// What a change of an attribute's value means for what the node learnt under the old one.
enum class AttributeRole {
  // How a connection is opened, bound and kept: a change starts a new settings generation,
  // so kept connections, kept answers and a directory found down no longer count.
  CONNECTION,
  // What is asked of the directory and how the node comes by the answer (a kept connection,
  // a kept answer, or none at all). A change of it, as of any attribute, empties the node's
  // kept answers at its next message.
  SEARCH,
  // How the answer is written into the message.
  OUTPUT,
};

// The known values of an enumerated text attribute (one of the tables above), or none.
struct AttributeChoices {
  const char16_t *const *values;  // the default (the empty text) first, then its name
  int count;
};
inline constexpr AttributeChoices NO_CHOICES{nullptr, 0};
template <int N>
constexpr AttributeChoices choicesOf(const char16_t *const (&values)[N]) {
  return AttributeChoices{values, N};
}

// Every attribute, one row each: its enumerator, its name, its kind, its role, its known values
// (for an enumerated text), then what the reference of the attributes says of it: the values
// it takes (empty where the kind or the known values say it), its default (empty where the known
// values say it) and what it does, in one line. Adding an attribute is adding its row: the
// module, the runner's checks and the reference (README.md, ostrel-run.1) all follow from it.
//
// The rows are in the order in which the host enumerates the attributes and every message reads
// them; they are only ever appended to, so that a flow saved with an earlier module keeps its
// meaning. The options beyond the nine are each off when unset: the node then makes one simple
// bind and one subtree search for all attributes, without bounds of its own. MaxResultBytes is a
// connection setting because it is set on the connection when it is opened, and TextEncoding
// because it decides the bytes of the bind DN and the password.
#define OSTREL_NODE_ATTRIBUTES(ROW)                                                                \
  ROW(SERVER, u"Server", TEXT, CONNECTION, NO_CHOICES,                                             \
      "host names or LDAP URLs (ldap://, ldaps://, ldapi://), separated by blanks",                \
      "libldap's (ldap.conf)", "the directory servers, tried in order until one answers")          \
  ROW(PORT, u"Port", TEXT, CONNECTION, NO_CHOICES, "a port number", "389, 636 for ldaps://",       \
      "the port of each server that names none")                                                   \
  ROW(BIND_DN, u"BindDN", TEXT, CONNECTION, NO_CHOICES, "a DN", "empty: an anonymous bind",        \
      "the name that the simple bind gives")                                                       \
  ROW(PASSWORD, u"Password", TEXT, CONNECTION, NO_CHOICES, "text", "empty",                        \
      "the simple bind's password; never logged, and ostrel-run reads it only from a file or "     \
      "OSTREL_PASSWORD")                                                                           \
  ROW(SEARCHBASE_ELEMENT, u"SearchbaseElement", TEXT, SEARCH, NO_CHOICES,                          \
      "a dotted element path, such as Root.Request.Base", "empty: none",                           \
      "the element of the message whose value is the search base; where it names none, "           \
      "Searchbase is used")                                                                        \
  ROW(FILTER_ELEMENT, u"FilterElement", TEXT, SEARCH, NO_CHOICES,                                  \
      "a dotted element path, such as Root.Request.Filter", "empty: none",                         \
      "the element of the message whose value is the filter; where it names none, Filter is "      \
      "used")                                                                                      \
  ROW(SEARCH_RESULTS_ROOT, u"SearchResultsRoot", TEXT, OUTPUT, NO_CHOICES,                         \
      "a dotted element path, such as Root.Directory", "empty: the root",                          \
      "where the entries go in the output message, one Entry each; missing elements are made")     \
  ROW(SEARCHBASE, u"Searchbase", TEXT, SEARCH, NO_CHOICES, "a DN", "empty",                        \
      "the search base when neither SearchbaseTemplate nor SearchbaseElement gives one")           \
  ROW(FILTER, u"Filter", TEXT, SEARCH, NO_CHOICES, "an LDAP filter (RFC 4515)", "empty",           \
      "the filter when neither FilterTemplate nor FilterElement gives one")                        \
  ROW(KEEP_CONNECTIONS, u"KeepConnections", COUNT, SEARCH, NO_CHOICES, "",                         \
      "0: a connection for each message",                                                          \
      "keep up to this many bound connections between messages, shared by the node's threads")     \
  ROW(TIMEOUT, u"Timeout", SECONDS, CONNECTION, NO_CHOICES, "", "0: libldap's bounds",             \
      "the bound of each connect, TLS handshake and wait for an answer; past it, failure")         \
  ROW(SCOPE, u"Scope", TEXT, SEARCH, choicesOf(SCOPE_VALUES), "", "",                              \
      "the whole subtree below the base, the base's children, or the base entry alone")            \
  ROW(ATTRIBUTES, u"Attributes", LONG_TEXT, SEARCH, NO_CHOICES,                                    \
      "attribute descriptions, separated by blanks or commas", "empty: all user attributes",       \
      "the attributes to ask for; 1.1 asks for none, + for the operational ones")                  \
  ROW(SIZE_LIMIT, u"SizeLimit", COUNT, SEARCH, NO_CHOICES, "", "0: no limit of the node's own",    \
      "at most this many entries, asked and counted; a larger result goes to failure")             \
  ROW(FILTER_TEMPLATE, u"FilterTemplate", LONG_TEXT, SEARCH, NO_CHOICES,                           \
      "a filter with {Path} placeholders, such as (uid={Request.User})", "empty: none",            \
      "the filter, each placeholder filled with its element's value escaped (RFC 4515); wins "     \
      "over FilterElement and Filter")                                                             \
  ROW(SEARCHBASE_TEMPLATE, u"SearchbaseTemplate", LONG_TEXT, SEARCH, NO_CHOICES,                   \
      "a DN with {Path} placeholders, such as ou={Request.Unit},dc=example,dc=com", "empty: none", \
      "the search base, filled the same way, each value escaped (RFC 4514); wins over "            \
      "SearchbaseElement and Searchbase")                                                          \
  ROW(TEXT_ENCODING, u"TextEncoding", TEXT, CONNECTION, choicesOf(TEXT_ENCODING_VALUES), "", "",   \
      "the encoding of the texts to and from the directory: a byte for each character, or "        \
      "UTF-8")                                                                                     \
  ROW(BINARY_VALUES, u"BinaryValues", TEXT, OUTPUT, choicesOf(BINARY_VALUES_VALUES), "", "",       \
      "a binary value cut at its first zero byte, or whole, base64-encoded, under Base64Value")    \
  ROW(INCLUDE_DN, u"IncludeDN", SWITCH, OUTPUT, NO_CHOICES, "", "0",                               \
      "1 gives each Entry a first child DN that holds the entry's name")                           \
  ROW(MAX_RESULT_BYTES, u"MaxResultBytes", BYTES, CONNECTION, NO_CHOICES, "", "0: no bound",       \
      "at most this many bytes of entries received, and of any one protocol message; past "        \
      "it, failure")                                                                               \
  ROW(START_TLS, u"StartTLS", SWITCH, CONNECTION, NO_CHOICES, "", "0",                             \
      "1 asks for TLS on an ldap:// connection before the bind; without it, failure and no "       \
      "password sent")                                                                             \
  ROW(CONNECTION_LIFETIME, u"ConnectionLifetime", SECONDS, CONNECTION, NO_CHOICES, "", "600",      \
      "the seconds a kept connection may live, so that rotated credentials are taken up")          \
  ROW(PAGE_SIZE, u"PageSize", COUNT, SEARCH, NO_CHOICES, "", "0: the result at once",              \
      "the result asked for in pages of this many entries (paged results, RFC 2696)")              \
  ROW(RANGE_RETRIEVAL, u"RangeRetrieval", SWITCH, SEARCH, NO_CHOICES, "", "0",                     \
      "1 fetches the rest of an attribute sent in ranges (member;range=0-1499) and gives it "      \
      "whole")                                                                                     \
  ROW(IDENTIFIER_TEXT, u"IdentifierText", SWITCH, OUTPUT, NO_CHOICES, "", "0",                     \
      "1 gives objectGUID and objectSid values in their text forms")                               \
  ROW(BIND_METHOD, u"BindMethod", TEXT, CONNECTION, choicesOf(BIND_METHOD_VALUES), "", "",         \
      "a simple bind with BindDN and Password, or a SASL bind with the client certificate or "     \
      "the broker's Kerberos credentials")                                                         \
  ROW(CLIENT_CERTIFICATE, u"ClientCertificate", TEXT, CONNECTION, NO_CHOICES, "a PEM file",        \
      "libldap's (ldap.conf)", "the certificate that this node's connections present over TLS")    \
  ROW(CLIENT_KEY, u"ClientKey", TEXT, CONNECTION, NO_CHOICES, "a PEM file",                        \
      "libldap's (ldap.conf)", "the private key of ClientCertificate")                             \
  ROW(CA_CERTIFICATES, u"CACertificates", TEXT, CONNECTION, NO_CHOICES, "a PEM file",              \
      "libldap's (ldap.conf)", "the certificates that this node's connections trust")              \
  ROW(CACHE_SECONDS, u"CacheSeconds", SECONDS, SEARCH, NO_CHOICES, "", "0: none kept",             \
      "the seconds an answer with entries is kept and given to the same question")                 \
  ROW(CACHE_MISS_SECONDS, u"CacheMissSeconds", SECONDS, SEARCH, NO_CHOICES, "", "0: none kept",    \
      "the seconds an answer without entries is kept")                                             \
  ROW(CACHE_ENTRIES, u"CacheEntries", COUNT, SEARCH, NO_CHOICES, "", "0: 10000",                   \
      "the most answers kept; the least recently used give way")                                   \
  ROW(FAIL_FAST_SECONDS, u"FailFastSeconds", SECONDS, SEARCH, NO_CHOICES, "", "0: always tried",   \
      "after no server could be reached, the seconds of failure without trying (doubling "         \
      "while tries time out)")                                                                     \
  ROW(FAILURE_DETAIL, u"FailureDetail", SWITCH, OUTPUT, NO_CHOICES, "", "0",                       \
      "1 gives a message sent on failure a Failure element under the results: the stage, code, "   \
      "name, server's text and server of why it failed")                                           \
  ROW(SERVER_ORDER, u"ServerOrder", TEXT, CONNECTION, choicesOf(SERVER_ORDER_VALUES), "", "",      \
      "where each new connection starts on the Server list: the first, one further each time, or " \
      "a random one; from there it walks the rest of the list")                                    \
  ROW(CACHE_STALE_SECONDS, u"CacheStaleSeconds", SECONDS, SEARCH, NO_CHOICES, "", "0: none",       \
      "while no server can be reached, an answer that expired at most this many seconds ago "      \
      "stands in for failure")

#define OSTREL_ATTRIBUTE_ENUMERATOR(enumerator, name, kind, role, choices, values, fallback, \
                                    description)                                             \
  enumerator,
enum NodeAttribute { OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_ENUMERATOR) NODE_ATTRIBUTE_COUNT };
#undef OSTREL_ATTRIBUTE_ENUMERATOR

struct NodeAttributeRow {
  const char16_t *name;
  AttributeKind kind;
  AttributeRole role;
  AttributeChoices choices;
};

#define OSTREL_ATTRIBUTE_ROW(enumerator, name, kind, role, choices, values, fallback, description) \
  {name, AttributeKind::kind, AttributeRole::role, choices},
inline constexpr NodeAttributeRow NODE_ATTRIBUTES[NODE_ATTRIBUTE_COUNT] = {
    OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_ROW)};
#undef OSTREL_ATTRIBUTE_ROW

#define OSTREL_ATTRIBUTE_NAME(enumerator, name, kind, role, choices, values, fallback, \
                              description)                                             \
  name,
inline constexpr const char16_t *NODE_ATTRIBUTE_NAMES[NODE_ATTRIBUTE_COUNT] = {
    OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_NAME)};
#undef OSTREL_ATTRIBUTE_NAME

// What the reference of the attributes says of each (UTF-8). Only the tools and the tests read
// it, so the module carries none of these texts.
struct NodeAttributeReference {
  const char *values;       // empty: the kind, or the known values, say what it takes
  const char *defaultText;  // empty: the first known value is the default
  const char *description;
};

#define OSTREL_ATTRIBUTE_REFERENCE(enumerator, name, kind, role, choices, values, fallback, \
                                   description)                                             \
  {values, fallback, description},
inline constexpr NodeAttributeReference NODE_ATTRIBUTE_REFERENCE[NODE_ATTRIBUTE_COUNT] = {
    OSTREL_NODE_ATTRIBUTES(OSTREL_ATTRIBUTE_REFERENCE)};
#undef OSTREL_ATTRIBUTE_REFERENCE

// Whether every row says what its attribute does, what a free text holds and its default: an
// attribute cannot go undocumented.
constexpr bool describesEvery(const NodeAttributeRow *rows,
                              const NodeAttributeReference *references, int count) {
  for (int index = 0; index < count; ++index) {
    const NodeAttributeReference &reference = references[index];
    const NodeAttributeRow &row = rows[index];
    const bool freeText =
        (row.kind == AttributeKind::TEXT || row.kind == AttributeKind::LONG_TEXT) &&
        row.choices.count == 0;
    if (reference.description[0] == '\0') return false;
    if (freeText && reference.values[0] == '\0') return false;
    if (row.choices.count == 0 && reference.defaultText[0] == '\0') return false;
  }
  return true;
}
static_assert(describesEvery(NODE_ATTRIBUTES, NODE_ATTRIBUTE_REFERENCE, NODE_ATTRIBUTE_COUNT),
              "every attribute's row says what it does, what a free text takes and its default");

constexpr bool holdsText(AttributeKind kind) {
  return kind == AttributeKind::TEXT || kind == AttributeKind::LONG_TEXT;
}
// The most code units a text of that kind keeps; 0 for an integer.
constexpr int textCapacity(AttributeKind kind) {
  return kind == AttributeKind::TEXT        ? STRING_VALUE_CAPACITY
         : kind == AttributeKind::LONG_TEXT ? LONG_STRING_VALUE_CAPACITY
                                            : 0;
}

// The most code units the node reads of an element's value (a search base or filter taken
// from the message, a template's placeholder): the host's 512-byte buffer less the
// terminator. A longer value is cut to them.
inline constexpr int ELEMENT_VALUE_CAPACITY = 255;
// The most code units a filled template may hold; a longer one sends the message to
// "failure" without a search.
inline constexpr int FILLED_TEMPLATE_CAPACITY = 4095;

}  // namespace ostrel
