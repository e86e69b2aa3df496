// The directory client: one connection opened, bound and searched, as the node and the runner
// both do it. It keeps nothing between calls beyond the record it is given.
#pragma once

#include <memory>

#include "plugin/ostrel_node.h"
#include "rules/directory_outcome.h"
#include "rules/dns_server_items.h"
#include "rules/ldap_holders.h"
#include "rules/range_values.h"
#include "rules/server_list.h"
#include "rules/shared_connection.h"
#include "rules/tls_files.h"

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

// Where the parts of a result go as they arrive: `keep` is false when no memory was left to
// hold one (which is then released).
struct ResultSink {
  bool (*keep)(void *context, LdapSearchResult part);
  void *context;
};

// The connection of one lookup and what its search brought. Members are released in reverse
// order, so the search results go before the connection is ended.
struct DirectoryClient {
  LdapConnection connection;
  LdapSearchResult result;    // the whole result, or the first part of one read as it came
  LaterResults laterResults;  // the parts after the first
  LaterResult *lastResult = nullptr;
  RangeFollowUps ranges;   // the rest of each attribute that came in ranges (RangeRetrieval)
  bool abandoned = false;  // the search was given up while the server was still sending
  // Set by the caller: the parts of the search's own result (not its range follow-ups) go
  // here as they arrive, read from the connection one after the other, instead of being
  // kept above. Null keeps them.
  ResultSink partSink = {nullptr, nullptr};
  DirectoryOutcome outcome;  // where the last step ended, and why
  // The outcome's server stands in for the URLs of the handle, which libldap walked: they
  // are read from it only when a failure tells them.
  bool serverOfHandle = false;
  // Set by the caller instead of `connection` while other searches use the connection too: its
  // answers are waited for through `shared` alone, and read with `reader`, a handle of the
  // thread's own, since what libldap notes on a handle (the last error among it) may be
  // another thread's.
  SharedConnection *shared = nullptr;
  LDAP *reader = nullptr;
};

// The handle that `client`'s requests go out on and its answers come in on: its own
// connection, or the shared one (which `client` does not own).
inline LDAP *searchHandle(const DirectoryClient &client) {
  return client.shared != nullptr ? client.shared->handle : client.connection.get();
}

// The handle that reads the messages of `client`'s search: its connection's, or the thread's
// own while the connection is shared.
inline LDAP *messageReader(const DirectoryClient &client) {
  return client.shared != nullptr ? client.reader : client.connection.get();
}

// How a connection is opened and bound; all off by default.
struct ClientSettings {
  int timeoutSeconds = 0;  // > 0: the network and the operation time-out of each connection
  bool startTls = false;   // TLS asked for on a connection opened in the clear, before the bind
  BindMethodValue bindMethod = BIND_METHOD_DEFAULT;  // simple, or SASL EXTERNAL or GSSAPI
  TlsFiles tlsFiles;  // this node's own certificate, key and trusted certificates
  // The order of a new connection's walk over a Server list, and where each server's outcome
  // goes; null: the list in the order written, nothing reported.
  const WalkGuide *guide = nullptr;
  // The records of a "dns:DOMAIN" item; null: the resolver, asked afresh.
  const SrvSource *srvSource = nullptr;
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

// The search's own result in `client`, part after part, or to its `partSink`.
ResultSink clientResultSink(DirectoryClient &client);

// Keeps `part` in `client` after the parts held so far, whatever its `partSink`; false when
// no memory was left to hold it (it is then released).
bool holdResultPart(DirectoryClient &client, LdapSearchResult part);

// The codes with which libldap reports a connection that the server closed or that broke,
// and the server's own word that it is going away.
bool isBrokenConnection(int code);

// A server that cannot be reached, or that does not answer within the bound, or that says
// it cannot serve now: the next server of a list may.
bool isUnanswered(int code);

// Connect to `server` at `port`, with TLS where it is asked for, and bind simply as `bindDn`
// with `password` (or by SASL, which uses neither). Under a network time-out (the node's or
// libldap's own) the servers of the list are tried in turn, each within the bound, going on
// to the next while one cannot be reached or does not answer; without one libldap walks the
// list. The handle stays in `client` whatever the outcome. Gives the last step's code.
int connectAndBind(DirectoryClient &client, const char *server, int port, const char *bindDn,
                   const char *password, const ClientSettings &settings,
                   const ResultBounds &bounds);

// `request` on the bound connection of `client`: read as it arrives when the node bounds the
// result, pages it, follows its ranges or takes its parts in a sink; the classic synchronous
// search otherwise. Gives the
// search's code.
int searchOnConnection(DirectoryClient &client, const SearchRequest &request,
                       const ResultBounds &bounds);

// One request of a search, read part by part as it arrives into `sink`, its entries counted
// (unless `countEntries` is false) and their bytes summed into `progress` against
// `request.sizeLimit`, `bounds` and the deadline. `serverControls` go with this request alone;
// when `responseControls` is not null it receives the controls of the request's end, for the
// caller to free. A request given up before its end is abandoned, and the connection is not
// kept. Gives the request's result code.
int readSearchRequest(DirectoryClient &client, const SearchRequest &request,
                      const ResultBounds &bounds, LDAPControl **serverControls,
                      ResultProgress &progress, const ResultSink &sink,
                      LDAPControl ***responseControls, bool countEntries = true);

// The result's first part, then each later one, in the order they arrived.
template <typename Visit>
bool forEachResultPart(const DirectoryClient &client, Visit visit) {
  if (client.result && !visit(client.result.get())) return false;
  for (const LaterResult *part = client.laterResults.get(); part != nullptr; part = part->next)
    if (!visit(part->messages)) return false;
  return true;
}

// The later parts go first, then the first: each is released before what it came after.
void discardResults(DirectoryClient &client);

}  // namespace ostrel
