// One connection, one bind and one search per message, and their release.
#pragma once

#include "lookup/connection_pool.h"
#include "lookup/ldap_holders.h"
#include "lookup/result_tree.h"

#include <memory>

namespace ostrel {

// The chains of result messages that arrived after the first, when the search was read as it
// came in; in arrival order.
struct LaterResult {
  LaterResult *next;
  LDAPMessage *messages;
};
struct ReleaseLaterResults {
  void operator()(LaterResult *first) const noexcept;
};
using LaterResults = std::unique_ptr<LaterResult, ReleaseLaterResults>;

// The directory work of one evaluation. Members are released in reverse order, so the
// search results go before the connection is ended.
struct DirectoryState {
  LdapConnection connection;
  LdapSearchResult result;    // the whole result, or the first part of one read as it came
  LaterResults laterResults;  // the parts after the first
  LaterResult *lastResult = nullptr;
  bool failed = false;     // the open, the bind or the search failed
  bool abandoned = false;  // the search was given up while the server was still sending
  // Where the connection goes back when the message is done with it; only a connection that
  // is sure to be sound and bound (keepable) does, any other is unbound.
  ConnectionPool *pool = nullptr;
  ConnectionOrigin origin = {};
  KeepRules keepRules = {};
  bool keepable = false;
};

// How the node's connections are handled; all off by default.
struct ConnectionSettings {
  int keepConnections = 0;  // > 0: keep up to this many bound connections in `pool`
  int timeoutSeconds = 0;   // > 0: the network and the operation time-out of each connection
  bool startTls = false;    // TLS asked for on a connection opened in the clear, before the bind
  long long lifetimeSeconds = 0;  // a kept connection's longest life
  uint64_t generation = 0;        // of the node's connection settings that these come from
  ConnectionPool *pool = nullptr;
};

// A bound that the node enforces on a result as it arrives, beside the request's size limit
// (which is also counted, not only asked of the server); 0 is none. Beyond either the search
// is abandoned and counts as failed.
struct ResultBounds {
  // The bytes of the entries received, and of any one protocol message that the connection
  // takes in: a larger one is refused as its length arrives, before libldap holds it.
  long long maxResultBytes = 0;
};

// What one search asks of the directory. The texts belong to the caller and outlive the
// search.
struct SearchRequest {
  const char *base;
  int scope;  // LDAP_SCOPE_SUBTREE (the node's default), LDAP_SCOPE_ONELEVEL, LDAP_SCOPE_BASE
  const char *filter;
  char **attributes;  // null-terminated attribute descriptions; null for all attributes
  int sizeLimit;      // at most this many entries, asked and counted; 0 for none of the node's
};

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` and run `request`. Under a network time-out (the node's or libldap's own) the
// node tries the servers of the list in turn itself, each within the bound, and goes on to
// the next while one cannot be reached or does not answer; without one libldap walks the
// list. With kept connections a free one of the same settings generation is used instead,
// and should it turn out broken, the search is made once more on a new connection. A bind
// that the directory refuses closes the kept connections. Beyond `request.sizeLimit`
// entries or `bounds` the search is abandoned.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const SearchRequest &request,
                               const ConnectionSettings &settings = ConnectionSettings(),
                               const ResultBounds &bounds = ResultBounds());

// The result's first part, then each later one, in the order they arrived.
template <typename Visit>
bool forEachResultPart(const DirectoryState &state, Visit visit) {
  if (state.result && !visit(state.result.get())) return false;
  for (const LaterResult *part = state.laterResults.get(); part != nullptr; part = part->next)
    if (!visit(part->messages)) return false;
  return true;
}

// One "Entry" element per entry found, over every part of the result (appendSearchResults).
bool appendDirectoryResults(int *rc, const DirectoryState &state, CciElement *resultsElement,
                            const ResultTreeOptions &options);

// Releases the results of a failed search at once: they are never used, and a large partial
// result must not hold memory while the failure message is built.
void releaseFailedResults(DirectoryState &state);

// Release the search result, then end the connection or give it back to the pool (either
// may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
