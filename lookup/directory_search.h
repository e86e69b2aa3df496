// One connection, one bind and one search per message through the directory client, with the
// node's kept connections, and their release.
#pragma once

#include "lookup/connection_pool.h"
#include "lookup/result_record.h"
#include "lookup/result_tree.h"
#include "rules/directory_client.h"

namespace ostrel {

// Whether a server was reached: a server answered (the bind, StartTLS, or a search on a kept
// connection), or none could be, refused at once (the connection refused or broken, the TLS
// handshake failed) or given up at the time-out, or the work stopped before it reached out.
enum DirectoryReach { REACH_UNKNOWN, REACH_REFUSED, REACH_TIMED_OUT, REACH_SERVER };

// The directory work of one evaluation: the client's connection and result, and what the node
// decides of them.
struct DirectoryState : DirectoryClient {
  bool failed = false;  // the open, the bind or the search failed
  DirectoryReach reach = REACH_UNKNOWN;
  // Where the connection goes back when the message is done with it; only a connection that
  // is sure to be sound and bound (keepable) does, any other is unbound.
  ConnectionPool *pool = nullptr;
  ConnectionOrigin origin = {};
  KeepRules keepRules = {};
  PoolPlace place;  // the message's place in the pool, while it holds one
  SharedUse share;  // the shared connection it searches on, instead of a connection of its own
  bool keepable = false;
};

// How the node's connections are handled: the client's settings, and whether and how long
// connections are kept; all off by default.
struct ConnectionSettings : ClientSettings {
  int keepConnections = 0;        // > 0: keep up to this many bound connections in `pool`
  long long lifetimeSeconds = 0;  // a kept connection's longest life
  uint64_t generation = 0;        // of the node's connection settings that these come from
  ConnectionPool *pool = nullptr;
  // Whose record of the servers' health guides the walk, and where each new connection
  // starts; no node: the list as written.
  NodeContext *node = nullptr;
  ServerOrder serverOrder = SERVER_ORDER_FIRST;
};

// Where a search's own result is written down once it is large: its parts are held as they
// arrive while they are few, and the output is built from them as ever; past a fixed number
// of entries the record is started, the parts held so far are recorded (recordSearchResults)
// and released, and every later part is recorded and released at once, so that a large result
// never lies whole in libldap's messages. Not for a search that follows ranges, which needs
// its parts kept.
struct ResultRecording {
  // The entries that a result may reach before it is recorded. Below it the parts cost little
  // to hold (a few dozen libldap messages, some tens of KiB for ordinary entries), and the
  // output built straight from them is the cheapest path for the common lookup of one or a
  // few entries; above it the record's cost per entry is repaid by holding a large result once.
  static constexpr long long HELD_ENTRIES = 64;

  ResultRecordBuilder &record;  // started here at the switch, with room for `prefixBytes`
  const ResultTreeOptions &options;
  size_t prefixBytes = 0;
};

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` (or by SASL, which uses neither) and run `request`, through the directory
// client. With kept connections a free one of the same settings generation is used instead,
// and should it turn out broken, the search is made once more on a new connection. A bind
// that the directory refuses closes the kept connections. Beyond `request.sizeLimit`
// entries or `bounds` the search is abandoned. With `recording` a large result goes into its
// record as it arrives, and the state holds none of it (a small one stays in the state, the
// record unstarted); a part that cannot be recorded fails the search.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const SearchRequest &request,
                               const ConnectionSettings &settings = ConnectionSettings(),
                               const ResultBounds &bounds = ResultBounds(),
                               const ResultRecording *recording = nullptr);

// searchDirectory into `state`, a state untouched so far, where it lies: the state is large
// (its outcome's texts), and a message's search moves none of it.
void searchDirectoryInto(DirectoryState &state, const char *server, const char *portText,
                         const char *bindDn, const char *password, const SearchRequest &request,
                         const ConnectionSettings &settings, const ResultBounds &bounds,
                         const ResultRecording *recording);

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
// are read from then on with a handle of the thread's own. Any other connection of its own
// stays; a shared one is left at once, set aside unless the search left it sound.
void giveBackKeptConnection(DirectoryState &state);

// Release the search result, then end the connection or give it back to the pool (either
// may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
