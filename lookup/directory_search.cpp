// The directory work of one message: connect, bind, search, and the result as "Entry" trees.
#include "lookup/directory_search.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lookup/directory_connection.h"
#include "text/text_conversion.h"

namespace ostrel {

namespace {

bool appendAttributes(int *rc, LDAP *connection, LDAPMessage *entry, CciElement *entryElement);
bool appendValues(int *rc, const berval *values, CciElement *attributeElement);
// A name or value made wide for the host, which copies it when it is set.
struct WideText {
  CciChar shortText[256];
  WideCopy longText;
  const CciChar *text = nullptr;
  int length = 0;
};
bool widenCountedText(const berval &text, WideText &wide);
bool isWhiteSpace(char c);
int searchSubtree(DirectoryState &state, const char *base, const char *filter);
void finishSearch(DirectoryState &state, int code);
bool isBrokenConnection(int code);
bool setTimeouts(LDAP *connection, int seconds);

const CciChar ENTRY_NAME[] = u"Entry";
const CciChar VALUE_NAME[] = u"Value";

// Texts shorter than this (in bytes) are widened on the stack.
constexpr size_t SHORT_TEXT_UNITS = sizeof(WideText::shortText) / sizeof(CciChar);

}  // namespace

int readPortNumber(const char *portText) {
  const char *cursor = portText;
  while (isWhiteSpace(*cursor)) ++cursor;
  bool negative = false;
  if (*cursor == '+' || *cursor == '-') {
    negative = *cursor == '-';
    ++cursor;
  }
  // Growth stops once past the int range, so the product below always fits a long long.
  long long magnitude = 0;
  for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*cursor - '0');
  }
  if (negative) {
    return magnitude > -static_cast<long long>(INT_MIN) ? INT_MIN : static_cast<int>(-magnitude);
  }
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter,
                               const ConnectionSettings &settings) {
  DirectoryState state;
  SigpipeGuard guard;
  const int port = readPortNumber(portText);
  const bool keeping = settings.pool != nullptr && settings.keepConnections > 0;
  if (!keeping && settings.pool != nullptr &&
      settings.pool->freeCount.load(std::memory_order_relaxed) > 0) {
    closeKeptConnections(*settings.pool);  // the node no longer keeps any
  }
  if (keeping) {
    state.pool = settings.pool;
    state.keepLimit = settings.keepConnections;
    state.key = connectionKey(*state.pool, server, port, bindDn, password, settings.timeoutSeconds);
    state.connection =
        takeKeptConnection(*state.pool, state.key, state.keepLimit, monotonicSeconds());
    if (state.connection) {
      int code = searchSubtree(state, base, filter);
      if (!isBrokenConnection(code)) {
        finishSearch(state, code);
        return state;
      }
      // The server closed it while it was kept, or it broke: a search changes nothing, so it
      // is made once more, on a connection of its own.
      state.result.reset();
      state.connection.reset();
    }
  }

  // The handle is only prepared here: an unreachable server shows as a failed bind.
  state.connection = openDirectoryConnection(server, port);
  if (!state.connection) {
    state.failed = true;
    return state;
  }
  // The handle starts at LDAP v2, which current servers refuse; every other option keeps
  // libldap's default, so that ldap.conf can tune it, unless the node sets its own bound.
  int version = LDAP_VERSION3;
  if (ldap_set_option(state.connection.get(), LDAP_OPT_PROTOCOL_VERSION, &version) !=
          LDAP_OPT_SUCCESS ||
      !setTimeouts(state.connection.get(), settings.timeoutSeconds)) {
    state.failed = true;
    return state;
  }
  // A refused bind leaves the connection unkept: it is unbound with the message.
  if (ldap_simple_bind_s(state.connection.get(), bindDn, password) != LDAP_SUCCESS) {
    state.failed = true;
    return state;
  }
  finishSearch(state, searchSubtree(state, base, filter));
  return state;
}

bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result,
                         CciElement *resultsElement) {
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != nullptr;
       entry = ldap_next_entry(connection, entry)) {
    // A host failure is not examined here: the host takes an unknown (null) element as a
    // failed call, so the walk goes on and only the copies can stop it.
    CciElement *entryElement = cniCreateElementAsLastChild(rc, resultsElement);
    cniSetElementName(rc, entryElement, ENTRY_NAME);
    cniSetElementType(rc, entryElement, ELEMENT_TYPE_NAME);
    if (!appendAttributes(rc, connection, entry, entryElement)) return false;
  }
  return true;
}

void closeDirectoryConnection(DirectoryState &state) {
  state.result.reset();
  if (state.keepable && state.connection) {
    giveBackConnection(*state.pool, std::move(state.connection), state.key, state.keepLimit,
                       monotonicSeconds());
  }
  state.keepable = false;
  state.connection.reset();
}

namespace {

bool appendAttributes(int *rc, LDAP *connection, LDAPMessage *entry, CciElement *entryElement) {
  // One pass over the entry: each attribute comes with its values, both pointing into the
  // search result, where fetching the values by name would scan the entry again for every
  // attribute. The position record starts behind the entry's name.
  BerElement *record = nullptr;
  berval entryName = {0, nullptr};
  int code = ldap_get_dn_ber(connection, entry, &record, &entryName);
  LdapPositionRecord position{record};
  if (code != LDAP_SUCCESS) return true;
  for (;;) {
    berval name = {0, nullptr};
    berval *values = nullptr;
    code = ldap_get_attribute_ber(connection, entry, position.get(), &name, &values);
    LdapBerValues ownedValues{values};
    if (code != LDAP_SUCCESS || name.bv_val == nullptr) return true;

    CciElement *attributeElement = cniCreateElementAsLastChild(rc, entryElement);
    {
      WideText wideName;
      if (!widenCountedText(name, wideName)) return false;
      cniSetElementName(rc, attributeElement, wideName.text);
    }
    cniSetElementType(rc, attributeElement, ELEMENT_TYPE_NAME);
    // Counted values: one that holds a zero byte is cut there below, where ldap_get_values
    // would give no values at all for its attribute.
    if (values != nullptr && !appendValues(rc, values, attributeElement)) return false;
  }
}

bool appendValues(int *rc, const berval *values, CciElement *attributeElement) {
  for (const berval *value = values; value->bv_val != nullptr; ++value) {
    CciElement *valueElement = cniCreateElementAsLastChild(rc, attributeElement);
    cniSetElementName(rc, valueElement, VALUE_NAME);
    cniSetElementType(rc, valueElement, ELEMENT_TYPE_NAME);
    CciElement *valueChild = cniCreateElementAsLastChild(rc, valueElement);
    cniSetElementType(rc, valueChild, ELEMENT_TYPE_VALUE);
    WideText text;
    if (!widenCountedText(*value, text)) return false;
    cniSetElementCharacterValue(rc, valueChild, text.text, text.length);
  }
  return true;
}

// A counted text (a value, or a name) as wide text up to its first zero byte, with its length
// in code units. No byte past bv_len is read: a counted text in the search result has no
// terminator of its own. Short texts, nearly all of them, are widened on the stack; a longer
// one gets a heap copy. False when that copy could not be made.
bool widenCountedText(const berval &text, WideText &wide) {
  size_t length = text.bv_len == 0 ? 0 : strnlen(text.bv_val, text.bv_len);
  // The host takes the length as an int; the bound keeps a huge value from turning negative.
  wide.length = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  if (length < SHORT_TEXT_UNITS) {
    widenInto(wide.shortText, text.bv_val, length);
    wide.text = wide.shortText;
    return true;
  }
  NarrowCopy terminated{static_cast<char *>(std::malloc(length + 1))};
  if (!terminated) return false;
  std::memcpy(terminated.get(), text.bv_val, length);
  terminated.get()[length] = '\0';
  wide.longText.reset(toWideCopy(terminated.get()));
  wide.text = wide.longText.get();
  return wide.text != nullptr;
}

int searchSubtree(DirectoryState &state, const char *base, const char *filter) {
  LDAPMessage *result = nullptr;
  int code =
      ldap_search_s(state.connection.get(), base, LDAP_SCOPE_SUBTREE, filter, nullptr, 0, &result);
  // A failed search may still have stored a result, entries and all: it is owned either way.
  state.result.reset(result);
  return code;
}

// Whether the connection is known to be sound and bound after a search that gave `code`:
// the server answered the request itself, and the answer says nothing of the session.
// Anything else (the client gave up waiting, the server is going away) is not kept.
bool leavesConnectionSound(int code) {
  switch (code) {
    case LDAP_SUCCESS:
    case LDAP_TIMELIMIT_EXCEEDED:
    case LDAP_SIZELIMIT_EXCEEDED:
    case LDAP_REFERRAL:
    case LDAP_ADMINLIMIT_EXCEEDED:
    case LDAP_NO_SUCH_OBJECT:
    case LDAP_INVALID_DN_SYNTAX:
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_FILTER_ERROR:  // refused by the client: nothing was sent
      return true;
    default:
      return false;
  }
}

void finishSearch(DirectoryState &state, int code) {
  state.failed = code != LDAP_SUCCESS;
  state.keepable = state.pool != nullptr && leavesConnectionSound(code);
}

// The codes with which libldap reports a connection that the server closed or that broke,
// and the server's own word that it is going away.
bool isBrokenConnection(int code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_UNAVAILABLE;
}

// The node's own bound on connecting (each address tried) and on waiting for each answer,
// in place of the process-wide settings; 0 leaves those.
bool setTimeouts(LDAP *connection, int seconds) {
  if (seconds <= 0) return true;
  timeval bound = {seconds, 0};
  return ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) == LDAP_OPT_SUCCESS &&
         ldap_set_option(connection, LDAP_OPT_TIMEOUT, &bound) == LDAP_OPT_SUCCESS;
}

// White space as atoi skips it in the C locale, whatever locale the host process has set.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

}  // namespace ostrel
