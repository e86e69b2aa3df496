// The directory work of one message: connect, bind, search, and the release afterwards.
#include "lookup/directory_search.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lookup/bounded_connect.h"
#include "lookup/directory_connection.h"
#include "lookup/paged_search.h"
#include "lookup/range_retrieval.h"
#include "lookup/reading_handle.h"
#include "rules/result_bounds.h"
#include "rules/sasl_bind.h"
#include "rules/socket_layers.h"
#include "text/text_conversion.h"

namespace ostrel {

namespace {

int search(DirectoryState &state, const SearchRequest &request, const ResultBounds &bounds);
bool keepResultPart(DirectoryState &state, LdapSearchResult part);
void finishSearch(DirectoryState &state, int code);
bool isBrokenConnection(int code);
bool isUnanswered(int code);
int connectAndBind(DirectoryState &state, const char *server, int port, const char *bindDn,
                   const char *password, const ConnectionSettings &settings,
                   const ResultBounds &bounds);
void noteReach(DirectoryState &state, int code);
int bind(LDAP *connection, const ConnectionSettings &settings, const char *bindDn,
         const char *password);

// The later parts go first, then the first: each is released before what it came after.
void discardResults(DirectoryState &state) {
  state.ranges.reset();
  state.laterResults.reset();
  state.lastResult = nullptr;
  state.result.reset();
}

}  // namespace

DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const SearchRequest &request,
                               const ConnectionSettings &settings, const ResultBounds &bounds) {
  DirectoryState state;
  const int port = readPortNumber(portText);
  const bool keeping = settings.pool != nullptr && settings.keepConnections > 0;
  if (!keeping && settings.pool != nullptr &&
      settings.pool->freeCount.load(std::memory_order_relaxed) > 0) {
    closeKeptConnections(*settings.pool);  // the node no longer keeps any
  }
  if (keeping) {
    state.pool = settings.pool;
    state.keepRules = KeepRules{settings.keepConnections, settings.lifetimeSeconds,
                                placeWaitMilliseconds(settings.timeoutSeconds)};
    state.connection = takeKeptConnection(*state.pool, settings.generation, state.keepRules,
                                          monotonicSeconds(), &state.origin, &state.place);
    if (state.connection) {
      int code = search(state, request, bounds);
      if (!isBrokenConnection(code)) {
        noteReach(state, code);
        finishSearch(state, code);
        return state;
      }
      // The server closed it while it was kept, or it broke: a search changes nothing, so it
      // is made once more, on a connection of its own, with nothing of the first try kept.
      discardResults(state);
      state.abandoned = false;
      state.connection.reset();
    }
    // Read before the bind: a bind refused meanwhile makes this connection unkeepable.
    state.origin = connectionOrigin(*state.pool, settings.generation, monotonicSeconds());
  }

  int code = connectAndBind(state, server, port, bindDn, password, settings, bounds);
  noteReach(state, code);
  if (code != LDAP_SUCCESS) {
    // A refused bind leaves the connection unkept: it is unbound with the message. The
    // credentials may have changed on the directory, so no connection bound with them stays.
    state.failed = true;
    if (state.pool != nullptr && code > 0 && !isUnanswered(code)) {
      forgetBoundConnections(*state.pool);
    }
    return state;
  }
  finishSearch(state, search(state, request, bounds));
  return state;
}

void ReleaseLaterResults::operator()(LaterResult *first) const noexcept {
  while (first != nullptr) {
    LaterResult *next = first->next;
    ldap_msgfree(first->messages);
    std::free(first);
    first = next;
  }
}

namespace {

// The handle that reads the results: their connection, or the thread's own once it went back.
LDAP *readingHandle(const DirectoryState &state) {
  return state.connection ? state.connection.get() : threadReadingHandle();
}

}  // namespace

bool appendDirectoryResults(int *rc, const DirectoryState &state, CciElement *resultsElement,
                            const ResultTreeOptions &options) {
  ResultTreeOptions shown = options;
  shown.ranges = state.ranges.get();
  LDAP *reader = readingHandle(state);
  if (reader == nullptr) return false;
  return forEachResultPart(state, [&](LDAPMessage *part) {
    return appendSearchResults(rc, reader, part, resultsElement, shown);
  });
}

bool recordDirectoryResults(const DirectoryState &state, const ResultTreeOptions &options,
                            ResultRecordBuilder &builder) {
  ResultTreeOptions shown = options;
  shown.ranges = state.ranges.get();
  LDAP *reader = readingHandle(state);
  if (reader == nullptr) return false;
  return forEachResultPart(
      state, [&](LDAPMessage *part) { return recordSearchResults(reader, part, shown, builder); });
}

void releaseFailedResults(DirectoryState &state) {
  if (state.failed) discardResults(state);
}

void giveBackKeptConnection(DirectoryState &state) {
  if (!state.keepable || !state.connection) return;
  giveBackConnection(*state.pool, std::move(state.connection), state.origin, state.keepRules,
                     monotonicSeconds(), &state.place);
  state.keepable = false;
  state.place.leave();
}

void closeDirectoryConnection(DirectoryState &state) {
  discardResults(state);
  giveBackKeptConnection(state);
  state.connection.reset();
  state.place.leave();
}

ResultSink stateResultSink(DirectoryState &state) {
  return ResultSink{[](void *context, LdapSearchResult part) {
                      return keepResultPart(*static_cast<DirectoryState *>(context),
                                            std::move(part));
                    },
                    &state};
}

namespace {

// Read as it arrives when the node bounds the result, pages it or follows its ranges; the
// classic synchronous search otherwise.
int search(DirectoryState &state, const SearchRequest &request, const ResultBounds &bounds) {
  if (request.sizeLimit > 0 || bounds.maxResultBytes > 0 || request.pageSize > 0 ||
      request.rangeRetrieval) {
    ResultProgress progress;
    startProgress(state.connection.get(), progress);
    int code = request.pageSize > 0 ? searchInPages(state, request, bounds, progress)
                                    : readSearchRequest(state, request, bounds, nullptr, progress,
                                                        stateResultSink(state), nullptr);
    if (code == LDAP_SUCCESS && request.rangeRetrieval)
      code = retrieveRanges(state, request, bounds, progress);
    return code;
  }
  LDAPMessage *result = nullptr;
  // No time-out, as the classic ldap_search_s has none; no controls.
  int sizeLimit = askedSizeLimit(request.sizeLimit);
  int code =
      ldap_search_ext_s(state.connection.get(), request.base, request.scope, request.filter,
                        request.attributes, 0, nullptr, nullptr, nullptr, sizeLimit, &result);
  // A failed search may still have stored a result, entries and all: it is owned either way.
  state.result.reset(result);
  return code;
}

// False when no memory was left to hold the part (which is then released).
bool keepResultPart(DirectoryState &state, LdapSearchResult part) {
  if (!state.result) {
    state.result = std::move(part);
    return true;
  }
  LaterResult *later = static_cast<LaterResult *>(std::malloc(sizeof(LaterResult)));
  if (later == nullptr) return false;
  later->next = nullptr;
  later->messages = part.release();
  if (state.lastResult == nullptr) {
    state.laterResults.reset(later);
  } else {
    state.lastResult->next = later;
  }
  state.lastResult = later;
  return true;
}

long long monotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The operation time-out in force on the handle (the node's, or libldap's own) as a deadline
// for the whole result, as the synchronous search keeps it; false when none is set.
bool resultDeadline(LDAP *connection, long long *deadline) {
  timeval *bound = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_TIMEOUT, &bound) != LDAP_OPT_SUCCESS ||
      bound == nullptr) {
    return false;
  }
  *deadline = monotonicMicros() + static_cast<long long>(bound->tv_sec) * 1000000 + bound->tv_usec;
  ldap_memfree(bound);
  return true;
}

bool timeLeft(long long deadline, timeval *left) {
  long long micros = deadline - monotonicMicros();
  if (micros <= 0) return false;
  left->tv_sec = static_cast<time_t>(micros / 1000000);
  left->tv_usec = static_cast<suseconds_t>(micros % 1000000);
  return true;
}

}  // namespace

void startProgress(LDAP *connection, ResultProgress &progress) {
  progress.bounded = resultDeadline(connection, &progress.deadline);
}

// The search read part by part as it arrives, its entries counted and their bytes summed, so
// that the node stops a result that grows past its bounds (a server may ignore the size limit
// it was asked for, or send without end) instead of holding all of it. The bounds are looked
// at before the end: a result that came whole in one part may still be beyond them.
int readSearchRequest(DirectoryState &state, const SearchRequest &request,
                      const ResultBounds &bounds, LDAPControl **serverControls,
                      ResultProgress &progress, const ResultSink &sink,
                      LDAPControl ***responseControls, bool countEntries) {
  LDAP *connection = state.connection.get();
  const int sizeLimit = askedSizeLimit(request.sizeLimit);
  int messageId = 0;
  int code =
      ldap_search_ext(connection, request.base, request.scope, request.filter, request.attributes,
                      0, serverControls, nullptr, nullptr, sizeLimit, &messageId);
  if (code != LDAP_SUCCESS) return code;
  for (;;) {
    timeval left;
    if (progress.bounded && !timeLeft(progress.deadline, &left)) code = LDAP_TIMEOUT;
    LDAPMessage *received = nullptr;
    int type = code == LDAP_TIMEOUT ? 0
                                    : ldap_result(connection, messageId, LDAP_MSG_RECEIVED,
                                                  progress.bounded ? &left : nullptr, &received);
    LdapSearchResult part(received);
    if (type == 0) code = LDAP_TIMEOUT;
    if (type < 0) ldap_get_option(connection, LDAP_OPT_RESULT_CODE, &code);
    if (type <= 0) break;

    bool done = false;
    for (LDAPMessage *message = ldap_first_message(connection, part.get()); message != nullptr;
         message = ldap_next_message(connection, message)) {
      int kind = ldap_msgtype(message);
      if (kind == LDAP_RES_SEARCH_ENTRY) {
        if (countEntries) ++progress.entries;
        if (bounds.maxResultBytes > 0) progress.bytes += entryBytes(connection, message);
      } else if (kind == LDAP_RES_SEARCH_RESULT && !done) {
        done = true;
        if (ldap_parse_result(connection, message, &code, nullptr, nullptr, nullptr,
                              responseControls, 0) != LDAP_SUCCESS) {
          code = LDAP_DECODING_ERROR;
        }
      }
    }
    if (!sink.keep(sink.context, std::move(part))) {
      code = LDAP_NO_MEMORY;
      if (done) return code;
      break;
    }
    if (pastResultBounds(progress.entries, progress.bytes, request.sizeLimit,
                         bounds.maxResultBytes)) {
      code = LDAP_SIZELIMIT_EXCEEDED;
      if (done) return code;
      break;
    }
    if (done) return code;
  }
  // Given up before its end: the server is told, and the connection is not kept.
  ldap_abandon_ext(connection, messageId, nullptr, nullptr);
  state.abandoned = true;
  return code;
}

namespace {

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
  state.keepable = state.pool != nullptr && !state.abandoned && leavesConnectionSound(code);
}

// The codes with which libldap reports a connection that the server closed or that broke,
// and the server's own word that it is going away.
bool isBrokenConnection(int code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_UNAVAILABLE;
}

// A server that cannot be reached, or that does not answer within the bound, or that says
// it cannot serve now: the next server of a list may.
bool isUnanswered(int code) {
  return isBrokenConnection(code) || code == LDAP_TIMEOUT || code == LDAP_BUSY;
}

// The node's own bound on connecting (each address tried) and on waiting for each answer,
// in place of the process-wide settings; 0 leaves those.
bool setTimeouts(LDAP *connection, int seconds) {
  if (seconds <= 0) return true;
  timeval bound = {seconds, 0};
  return ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) == LDAP_OPT_SUCCESS &&
         ldap_set_option(connection, LDAP_OPT_TIMEOUT, &bound) == LDAP_OPT_SUCCESS;
}

// The handle starts at LDAP v2, which current servers refuse. Referrals are never chased: a
// chase connects wherever a server says, outside the node's bound and outside TLS, binds
// there, and mixes that directory's entries with this one's. Every other option keeps
// libldap's default, so that ldap.conf can tune it, unless the node sets its own bound.
// Whatever libldap connects for the handle gets the node's socket layers.
bool prepareConnection(LDAP *connection, int timeoutSeconds, const ResultBounds &bounds) {
  int version = LDAP_VERSION3;
  return addSocketLayersOnConnect(connection) &&
         ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
         ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
         setTimeouts(connection, timeoutSeconds) &&
         setLargestMessage(connection, bounds.maxResultBytes);
}

// TLS on a connection that libldap opened in the clear. A server reached through ldaps://
// has it from the start, so the connection is made first and looked at.
bool startTls(LDAP *connection) {
  if (ldap_connect(connection) != LDAP_SUCCESS) return false;
  if (ldap_tls_inplace(connection)) return true;
  return ldap_start_tls_s(connection, nullptr, nullptr) == LDAP_SUCCESS;
}

// The network time-out in force: the node's, else libldap's own (ldap.conf, the
// environment); false when there is none.
bool networkTimeout(int timeoutSeconds, timeval *bound) {
  if (timeoutSeconds > 0) {
    *bound = timeval{timeoutSeconds, 0};
    return true;
  }
  timeval *configured = nullptr;
  if (ldap_get_option(nullptr, LDAP_OPT_NETWORK_TIMEOUT, &configured) != LDAP_OPT_SUCCESS ||
      configured == nullptr) {
    return false;
  }
  *bound = *configured;
  ldap_memfree(configured);
  return true;
}

// One handle for the whole list, connected by libldap at the bind, which walks the list
// itself; a wait without a bound.
int connectAndBindByLibldap(DirectoryState &state, const char *server, int port, const char *bindDn,
                            const char *password, const ConnectionSettings &settings,
                            const ResultBounds &bounds) {
  state.connection = openDirectoryConnection(server, port);
  if (!state.connection) return LDAP_NO_MEMORY;
  if (!prepareConnection(state.connection.get(), settings.timeoutSeconds, bounds) ||
      !setTlsFiles(state.connection.get(), settings.tlsFiles))
    return LDAP_LOCAL_ERROR;
  // Without TLS the password is never sent: the message goes to "failure" instead.
  if (settings.startTls && !startTls(state.connection.get())) return LDAP_CONNECT_ERROR;
  return bind(state.connection.get(), settings, bindDn, password);
}

// One server of the list, connected within `bound`, with TLS where it is asked for, and
// bound. The handle stays in `state` whatever the outcome.
int connectAndBindOne(DirectoryState &state, const char *url, const timeval &bound,
                      const char *bindDn, const char *password, const ConnectionSettings &settings,
                      const ResultBounds &bounds) {
  state.connection = connectWithinBound(url, bound, settings.tlsFiles);
  if (!state.connection) return LDAP_CONNECT_ERROR;
  if (!prepareConnection(state.connection.get(), settings.timeoutSeconds, bounds))
    return LDAP_LOCAL_ERROR;
  if (settings.startTls && !startTlsWithinBound(state.connection.get())) return LDAP_CONNECT_ERROR;
  return bind(state.connection.get(), settings, bindDn, password);
}

int connectAndBind(DirectoryState &state, const char *server, int port, const char *bindDn,
                   const char *password, const ConnectionSettings &settings,
                   const ResultBounds &bounds) {
  timeval bound;
  if (!networkTimeout(settings.timeoutSeconds, &bound)) {
    return connectAndBindByLibldap(state, server, port, bindDn, password, settings, bounds);
  }
  NarrowCopy list(urlListWithPort(server, port));
  if (!list) return LDAP_NO_MEMORY;
  // An empty list leaves the choice of server to libldap's defaults.
  if (list.get()[0] == '\0') {
    return connectAndBindByLibldap(state, server, port, bindDn, password, settings, bounds);
  }
  // The URLs hold no blank of their own (a URL escapes it), so the list splits at each one.
  int code = LDAP_CONNECT_ERROR;
  for (char *url = list.get(); url != nullptr;) {
    char *blank = std::strchr(url, ' ');
    if (blank != nullptr) *blank = '\0';
    code = connectAndBindOne(state, url, bound, bindDn, password, settings, bounds);
    if (!isUnanswered(code) && code != LDAP_LOCAL_ERROR) return code;
    state.connection.reset();
    url = blank != nullptr ? blank + 1 : nullptr;
  }
  return code;
}

// Where a connection's first exchange ends tells whether a server was there: libldap's own
// codes for a connection refused or broken, a wait that ran out, and a failed handshake say
// no server of the list was reached; a server's answer, even a refusal, says one was.
void noteReach(DirectoryState &state, int code) {
  if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT) {
    state.reach = REACH_NONE;
  } else if (code >= 0) {
    state.reach = REACH_SERVER;
  }
}

int bind(LDAP *connection, const ConnectionSettings &settings, const char *bindDn,
         const char *password) {
  const char *mechanism = saslMechanismOf(settings.bindMethod);
  return mechanism != nullptr ? saslBind(connection, mechanism)
                              : ldap_simple_bind_s(connection, bindDn, password);
}

}  // namespace

}  // namespace ostrel
