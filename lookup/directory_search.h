// One connection, one bind and one search per message, and their release.
#pragma once

#include "lookup/connection_pool.h"
#include "lookup/ldap_holders.h"
#include "lookup/range_values.h"
#include "lookup/result_tree.h"
#include "rules/tls_files.h"
#include "plugin/ostrel_node.h"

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

// Whether a server was reached: a server answered (the bind, StartTLS, or a search on a kept
// connection), or none could be (refused, timed out, the TLS handshake failed), or the work
// stopped before it reached out.
enum DirectoryReach { REACH_UNKNOWN, REACH_NONE, REACH_SERVER };

// The directory work of one evaluation. Members are released in reverse order, so the
// search results go before the connection is ended.
struct DirectoryState {
  LdapConnection connection;
  LdapSearchResult result;    // the whole result, or the first part of one read as it came
  LaterResults laterResults;  // the parts after the first
  LaterResult *lastResult = nullptr;
  RangeFollowUps ranges;   // the rest of each attribute that came in ranges (RangeRetrieval)
  bool failed = false;     // the open, the bind or the search failed
  bool abandoned = false;  // the search was given up while the server was still sending
  DirectoryReach reach = REACH_UNKNOWN;
  // Where the connection goes back when the message is done with it; only a connection that
  // is sure to be sound and bound (keepable) does, any other is unbound.
  ConnectionPool *pool = nullptr;
  ConnectionOrigin origin = {};
  KeepRules keepRules = {};
  PoolPlace place;  // the message's place in the pool, while it holds one
  bool keepable = false;
};

// How the node's connections are handled; all off by default.
struct ConnectionSettings {
  int keepConnections = 0;  // > 0: keep up to this many bound connections in `pool`
  int timeoutSeconds = 0;   // > 0: the network and the operation time-out of each connection
  bool startTls = false;    // TLS asked for on a connection opened in the clear, before the bind
  BindMethodValue bindMethod = BIND_METHOD_DEFAULT;  // simple, or SASL EXTERNAL or GSSAPI
  TlsFiles tlsFiles;              // this node's own certificate, key and trusted certificates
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
  int pageSize = 0;   // > 0: the result asked for in pages of this many entries
  bool rangeRetrieval = false;  // the rest of each attribute that comes in ranges asked for
};

// How far a result has come: what the node's bounds count over every request of one search
// (its pages and its range follow-ups), and the deadline of the whole.
struct ResultProgress {
  long long entries = 0;
  long long bytes = 0;
  long long deadline = 0;  // microseconds on the monotonic clock
  bool bounded = false;    // false: no operation time-out is in force
};

// Where the parts of a result go as they arrive: `keep` is false when no memory was left to
// hold one (which is then released).
struct ResultSink {
  bool (*keep)(void *context, LdapSearchResult part);
  void *context;
};

// The search's own result in `state`, part after part.
ResultSink stateResultSink(DirectoryState &state);

// The deadline of a whole result from the operation time-out in force on the connection.
void startProgress(LDAP *connection, ResultProgress &progress);

// One request of a search, read part by part as it arrives into `sink`, its entries counted
// (unless `countEntries` is false) and their bytes summed into `progress` against
// `request.sizeLimit`, `bounds` and the deadline. `serverControls` go with this request alone;
// when `responseControls` is not null it receives the controls of the request's end, for the
// caller to free. A request given up before its end is abandoned, and the connection is not
// kept. Gives the request's result code.
int readSearchRequest(DirectoryState &state, const SearchRequest &request,
                      const ResultBounds &bounds, LDAPControl **serverControls,
                      ResultProgress &progress, const ResultSink &sink,
                      LDAPControl ***responseControls, bool countEntries = true);

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` (or by SASL, which uses neither) and run `request`. Under a network time-out (the
// node's or libldap's own) the node tries the servers of the list in turn itself, each within the
// bound, and goes on to the next while one cannot be reached or does not answer; without one
// libldap walks the list. With kept connections a free one of the same settings generation is used
// instead, and should it turn out broken, the search is made once more on a new connection. A bind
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

// The same walk into a record of the answer (recordSearchResults), for the result cache.
bool recordDirectoryResults(const DirectoryState &state, const ResultTreeOptions &options,
                            ResultRecordBuilder &builder);

// Releases the results of a failed search at once: they are never used, and a large partial
// result must not hold memory while the failure message is built.
void releaseFailedResults(DirectoryState &state);

// A connection that the search left sound goes back to the pool as soon as the search is
// done, so that another message can use it while this one builds its output: the results
// are read from then on with a handle of the thread's own. Any other connection stays.
void giveBackKeptConnection(DirectoryState &state);

// Release the search result, then end the connection or give it back to the pool (either
// may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
