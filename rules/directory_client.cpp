// The directory client's steps: open, connect and bind, search, and the parts kept.
#include "rules/directory_client.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "rules/bounded_connect.h"
#include "rules/directory_connection.h"
#include "rules/node_clocks.h"
#include "rules/paged_search.h"
#include "rules/random_numbers.h"
#include "rules/range_retrieval.h"
#include "rules/result_bounds.h"
#include "rules/sasl_bind.h"
#include "rules/shared_connection.h"
#include "rules/socket_layers.h"
#include "text/text_conversion.h"

namespace ostrel {

namespace {

bool keepResultPart(DirectoryClient &client, LdapSearchResult part);
void startProgress(LDAP *connection, ResultProgress &progress);
int searchStreamedOrWhole(DirectoryClient &state, const SearchRequest &request,
                          const ResultBounds &bounds);
int bind(LDAP *connection, const ClientSettings &settings, const char *bindDn, const char *password,
         DirectoryOutcome &outcome);

// The handle's URL (or list of them) as the outcome's server, each without the DN, attributes
// and scope that libldap writes behind the host and port; kept as it is when there is none.
void keepHandleServer(DirectoryOutcome &outcome, LDAP *connection) {
  char *uri = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_URI, &uri) != LDAP_OPT_SUCCESS || uri == nullptr) return;
  LdapText owned(uri);
  bool inPath = false;
  char *out = uri;
  for (const char *in = uri; *in != '\0'; ++in) {
    if (*in == ' ') {
      inPath = false;
    } else if (*in == '/' && in > uri && in[-1] != '/' && in[-1] != ':') {
      inPath = true;  // the "/" that ends the host and port
    }
    if (!inPath) *out++ = *in;
  }
  *out = '\0';
  keepServer(outcome, uri);
}

// Whether the handle holds a connected socket already: one that the node connected itself.
bool connectedByNode(LDAP *connection) {
  int descriptor = -1;
  return ldap_get_option(connection, LDAP_OPT_DESC, &descriptor) == LDAP_OPT_SUCCESS &&
         descriptor >= 0;
}

}  // namespace

void discardResults(DirectoryClient &client) {
  client.ranges.reset();
  client.laterResults.reset();
  client.lastResult = nullptr;
  client.result.reset();
}

void ReleaseLaterResults::operator()(LaterResult *first) const noexcept {
  while (first != nullptr) {
    LaterResult *next = first->next;
    ldap_msgfree(first->messages);
    std::free(first);
    first = next;
  }
}

ResultSink clientResultSink(DirectoryClient &state) {
  return ResultSink{[](void *context, LdapSearchResult part) {
                      return keepResultPart(*static_cast<DirectoryClient *>(context),
                                            std::move(part));
                    },
                    &state};
}

namespace {

// False when no memory was left to hold the part (which is then released).
bool keepResultPart(DirectoryClient &state, LdapSearchResult part) {
  if (state.partSink.keep != nullptr)
    return state.partSink.keep(state.partSink.context, std::move(part));
  return holdResultPart(state, std::move(part));
}

}  // namespace

bool holdResultPart(DirectoryClient &state, LdapSearchResult part) {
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

namespace {

// The operation time-out in force on the handle (the node's, or libldap's own) as a deadline
// for the whole result, as the synchronous search keeps it; false when none is set.
bool resultDeadline(LDAP *connection, long long *deadline) {
  timeval *bound = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_TIMEOUT, &bound) != LDAP_OPT_SUCCESS ||
      bound == nullptr) {
    return false;
  }
  *deadline =
      monotonicMicroseconds() + static_cast<long long>(bound->tv_sec) * 1000000 + bound->tv_usec;
  ldap_memfree(bound);
  return true;
}

bool timeLeft(long long deadline, timeval *left) {
  long long micros = deadline - monotonicMicroseconds();
  if (micros <= 0) return false;
  left->tv_sec = static_cast<time_t>(micros / 1000000);
  left->tv_usec = static_cast<suseconds_t>(micros % 1000000);
  return true;
}

void startProgress(LDAP *connection, ResultProgress &progress) {
  progress.bounded = resultDeadline(connection, &progress.deadline);
}

}  // namespace

// Read as it arrives when the node bounds the result, pages it, follows its ranges or takes
// its parts as they come; the classic synchronous search otherwise.
int searchOnConnection(DirectoryClient &state, const SearchRequest &request,
                       const ResultBounds &bounds) {
  endAt(state.outcome, STAGE_NONE, LDAP_SUCCESS);
  const int code = searchStreamedOrWhole(state, request, bounds);
  if (code != LDAP_SUCCESS) {
    state.outcome.stage = STAGE_SEARCH;
    state.outcome.code = code;
  }
  // A kept connection, or one that libldap connected: its URL is the handle's, which a
  // search does not change. Only a failure tells it, so a search that succeeds spends nothing
  // on it.
  if (state.outcome.stage != STAGE_NONE &&
      (state.outcome.server[0] == '\0' || state.serverOfHandle)) {
    keepHandleServer(state.outcome, searchHandle(state));
  }
  state.serverOfHandle = false;
  return code;
}

namespace {

int searchStreamedOrWhole(DirectoryClient &state, const SearchRequest &request,
                          const ResultBounds &bounds) {
  // A shared connection is never waited on inside libldap, which the synchronous search does.
  if (request.sizeLimit > 0 || bounds.maxResultBytes > 0 || request.pageSize > 0 ||
      request.rangeRetrieval || state.partSink.keep != nullptr || state.shared != nullptr) {
    ResultProgress progress;
    startProgress(searchHandle(state), progress);
    int code = request.pageSize > 0 ? searchInPages(state, request, bounds, progress)
                                    : readSearchRequest(state, request, bounds, nullptr, progress,
                                                        clientResultSink(state), nullptr);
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
  if (code != LDAP_SUCCESS) endStep(state.outcome, state.connection.get(), STAGE_SEARCH, code);
  // libldap waited as long as the handle's operation time-out allows.
  if (code == LDAP_TIMEOUT) state.outcome.namedBy = TIMEOUT;
  return code;
}

}  // namespace

// The search read part by part as it arrives, its entries counted and their bytes summed, so
// that the node stops a result that grows past its bounds (a server may ignore the size limit
// it was asked for, or send without end) instead of holding all of it. The bounds are looked
// at before the end: a result that came whole in one part may still be beyond them.
int readSearchRequest(DirectoryClient &state, const SearchRequest &request,
                      const ResultBounds &bounds, LDAPControl **serverControls,
                      ResultProgress &progress, const ResultSink &sink,
                      LDAPControl ***responseControls, bool countEntries) {
  LDAP *connection = searchHandle(state);
  LDAP *reader = messageReader(state);
  const int sizeLimit = askedSizeLimit(request.sizeLimit);
  int messageId = 0;
  uint64_t readsBeforeSend = 0;
  const uint64_t *firstPart = &readsBeforeSend;
  int code = LDAP_SUCCESS;
  {
    const std::unique_lock<std::mutex> sending = holdForSending(state.shared);
    if (state.shared != nullptr) readsBeforeSend = state.shared->reads;
    code = state.shared != nullptr && state.shared->broken
               ? LDAP_SERVER_DOWN
               : ldap_search_ext(connection, request.base, request.scope, request.filter,
                                 request.attributes, 0, serverControls, nullptr, nullptr, sizeLimit,
                                 &messageId);
  }
  if (code != LDAP_SUCCESS) return code;
  for (;;) {
    timeval left;
    if (progress.bounded && !timeLeft(progress.deadline, &left)) code = LDAP_TIMEOUT;
    LDAPMessage *received = nullptr;
    int type = 0;
    if (code != LDAP_TIMEOUT && state.shared != nullptr) {
      type = awaitSharedResult(*state.shared, messageId, progress.bounded, progress.deadline,
                               firstPart, &received);
      firstPart = nullptr;
    } else if (code != LDAP_TIMEOUT) {
      type = ldap_result(connection, messageId, LDAP_MSG_RECEIVED,
                         progress.bounded ? &left : nullptr, &received);
    }
    LdapSearchResult part(received);
    if (type == 0) code = LDAP_TIMEOUT;
    if (code == LDAP_TIMEOUT) state.outcome.namedBy = TIMEOUT;
    // The code that a shared handle holds may be another search's: what fails a wait there is
    // the connection.
    if (type < 0 && state.shared != nullptr) code = LDAP_SERVER_DOWN;
    if (type < 0 && state.shared == nullptr)
      ldap_get_option(connection, LDAP_OPT_RESULT_CODE, &code);
    if (type <= 0) break;

    bool done = false;
    for (LDAPMessage *message = ldap_first_message(reader, part.get()); message != nullptr;
         message = ldap_next_message(reader, message)) {
      int kind = ldap_msgtype(message);
      if (kind == LDAP_RES_SEARCH_ENTRY) {
        if (countEntries) ++progress.entries;
        if (bounds.maxResultBytes > 0) progress.bytes += entryBytes(reader, message);
      } else if (kind == LDAP_RES_SEARCH_RESULT && !done) {
        done = true;
        char *diagnostic = nullptr;
        if (ldap_parse_result(reader, message, &code, nullptr, &diagnostic, nullptr,
                              responseControls, 0) != LDAP_SUCCESS) {
          code = LDAP_DECODING_ERROR;
        }
        LdapText ownedDiagnostic(diagnostic);
        if (code != LDAP_SUCCESS) keepDiagnostic(state.outcome, diagnostic);
        // The server stopped at the size limit that the node asked of it.
        if (code == LDAP_SIZELIMIT_EXCEEDED && request.sizeLimit > 0 &&
            progress.entries >= request.sizeLimit) {
          state.outcome.namedBy = SIZE_LIMIT;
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
      // The node's own count, not the server's word: nothing of a server's text stays.
      keepDiagnostic(state.outcome, nullptr);
      state.outcome.namedBy = request.sizeLimit > 0 && progress.entries > request.sizeLimit
                                  ? SIZE_LIMIT
                                  : MAX_RESULT_BYTES;
      if (done) return code;
      break;
    }
    if (done) return code;
  }
  // Given up before its end: the server is told, and the connection is not kept.
  {
    const std::unique_lock<std::mutex> sending = holdForSending(state.shared);
    if (state.shared == nullptr || !state.shared->broken)
      ldap_abandon_ext(connection, messageId, nullptr, nullptr);
  }
  state.abandoned = true;
  return code;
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

namespace {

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

// The connection that libldap makes for a handle (walking its list of URLs), made before the
// bind rather than within it, so that a server that cannot be reached is told apart from a
// bind that fails. Gives libldap's code.
int connectHandle(LDAP *connection, DirectoryOutcome &outcome) {
  const int code = ldap_connect(connection);
  if (code != LDAP_SUCCESS) endAt(outcome, STAGE_CONNECT, code);
  return code;
}

// TLS on a connection that libldap opened in the clear. A server reached through ldaps://
// has it from the start. False when TLS could not be had, which `outcome` tells.
bool startTls(LDAP *connection, DirectoryOutcome &outcome) {
  if (ldap_tls_inplace(connection)) return true;
  const int code = ldap_start_tls_s(connection, nullptr, nullptr);
  if (code == LDAP_SUCCESS) return true;
  endStep(outcome, connection, STAGE_TLS, code);
  return false;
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

// The opened handle's options, its connection by libldap, TLS and the bind.
int prepareAndBind(DirectoryClient &state, const char *bindDn, const char *password,
                   const ClientSettings &settings, const ResultBounds &bounds) {
  DirectoryOutcome &outcome = state.outcome;
  if (!prepareConnection(state.connection.get(), settings.timeoutSeconds, bounds)) {
    endAt(outcome, STAGE_CONNECT, LDAP_LOCAL_ERROR);
    return LDAP_LOCAL_ERROR;
  }
  if (!setTlsFiles(state.connection.get(), settings.tlsFiles)) {
    endAt(outcome, STAGE_TLS, LDAP_LOCAL_ERROR);
    return LDAP_LOCAL_ERROR;
  }
  const int code = connectHandle(state.connection.get(), outcome);
  if (code != LDAP_SUCCESS) return settings.startTls ? LDAP_CONNECT_ERROR : code;
  // Without TLS the password is never sent: the message goes to "failure" instead.
  if (settings.startTls && !startTls(state.connection.get(), outcome)) return LDAP_CONNECT_ERROR;
  return bind(state.connection.get(), settings, bindDn, password, outcome);
}

// One handle for the whole list, `opened` for `server`, connected by libldap at the bind,
// which walks the list itself; a wait without a bound.
int connectAndBindByLibldap(DirectoryClient &state, const char *server, LdapConnection opened,
                            const char *bindDn, const char *password,
                            const ClientSettings &settings, const ResultBounds &bounds) {
  DirectoryOutcome &outcome = state.outcome;
  keepServer(outcome, server);
  state.connection = std::move(opened);
  if (!state.connection) {
    endAt(outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
    return LDAP_NO_MEMORY;
  }
  const int code = prepareAndBind(state, bindDn, password, settings, bounds);
  // The outcome's server is the URLs that libldap walks, as it took them (connecting changes
  // none of them): a failure tells them now, a search's failure later.
  if (code != LDAP_SUCCESS) {
    keepHandleServer(outcome, state.connection.get());
  } else {
    state.serverOfHandle = true;
  }
  return code;
}

// One server of the list, connected within `bound`, with TLS where it is asked for, and
// bound. The handle stays in `state` whatever the outcome.
int connectAndBindOne(DirectoryClient &state, const char *url, const timeval &bound,
                      const char *bindDn, const char *password, const ClientSettings &settings,
                      const ResultBounds &bounds) {
  DirectoryOutcome &outcome = state.outcome;
  keepServer(outcome, url);
  state.connection = connectWithinBound(url, bound, settings.tlsFiles, outcome);
  if (!state.connection) return LDAP_CONNECT_ERROR;
  if (!prepareConnection(state.connection.get(), settings.timeoutSeconds, bounds)) {
    endAt(outcome, STAGE_CONNECT, LDAP_LOCAL_ERROR);
    return LDAP_LOCAL_ERROR;
  }
  // An ldapi:// socket is left to libldap to connect.
  if (!connectedByNode(state.connection.get())) {
    const int code = connectHandle(state.connection.get(), outcome);
    if (code != LDAP_SUCCESS) return settings.startTls ? LDAP_CONNECT_ERROR : code;
  }
  if (settings.startTls && !startTlsWithinBound(state.connection.get(), outcome))
    return LDAP_CONNECT_ERROR;
  return bind(state.connection.get(), settings, bindDn, password, outcome);
}

// What one server's try says of it: a server that answered at all is there; one that could
// not be reached, gave no TLS, did not answer in time or said it cannot serve is not.
ServerOutcome serverOutcomeOf(int code, const DirectoryOutcome &outcome) {
  if (code == LDAP_TIMEOUT) return SERVER_TIMED_OUT;
  if (code == LDAP_BUSY || code == LDAP_UNAVAILABLE) return SERVER_BUSY;
  if (isBrokenConnection(code)) return outcome.stage == STAGE_TLS ? SERVER_NO_TLS : SERVER_REFUSED;
  return SERVER_ANSWERED;
}

// The list's URLs, one blank between them (they hold no blank of their own: a URL escapes
// it), cut in place into `items`; `count` of them.
void cutItems(char *urls, char **items, size_t count) {
  char *url = urls;
  for (size_t i = 0; i < count; ++i) {
    items[i] = url;
    char *blank = std::strchr(url, ' ');
    if (blank == nullptr) break;
    *blank = '\0';
    url = blank + 1;
  }
}

size_t countItems(const char *urls) {
  size_t count = 1;
  for (const char *blank = std::strchr(urls, ' '); blank != nullptr;
       blank = std::strchr(blank + 1, ' '))
    ++count;
  return count;
}

// The items of a list and the order of one walk over them, in one block.
struct WalkPlan {
  NarrowCopy block;
  char **items = nullptr;
  size_t *order = nullptr;
  size_t count = 0;
  size_t tries = 0;
};

// The walk's plan over `urls`, cut in place: the guide's order, or the list as written. False
// when no memory was left.
bool planWalk(char *urls, const WalkGuide *guide, WalkPlan &plan) {
  plan.count = countItems(urls);
  plan.block.reset(
      static_cast<char *>(std::malloc(plan.count * (sizeof(char *) + sizeof(size_t)))));
  if (!plan.block) return false;
  plan.items = reinterpret_cast<char **>(plan.block.get());
  plan.order = reinterpret_cast<size_t *>(plan.items + plan.count);
  cutItems(urls, plan.items, plan.count);
  if (guide != nullptr) {
    plan.tries = guide->order(guide->context, plan.items, plan.count, plan.order);
  } else {
    for (size_t i = 0; i < plan.count; ++i) plan.order[i] = i;
    plan.tries = plan.count;
  }
  return true;
}

// The walk over the Server list: each URL in the plan's order until a server answers. A server
// that cannot be reached, does not answer in time or cannot serve now gives way to the next;
// any other answer, a refusal too, ends the walk. Where the walk starts and which servers it
// passes by are the guide's; each server's outcome is told to it.
int walkServerList(DirectoryClient &state, char *urls, const timeval &bound, const char *bindDn,
                   const char *password, const ClientSettings &settings,
                   const ResultBounds &bounds) {
  WalkPlan plan;
  if (!planWalk(urls, settings.guide, plan)) {
    endAt(state.outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
    return LDAP_NO_MEMORY;
  }
  int code = LDAP_CONNECT_ERROR;
  for (size_t i = 0; i < plan.tries; ++i) {
    const char *url = plan.items[plan.order[i]];
    code = connectAndBindOne(state, url, bound, bindDn, password, settings, bounds);
    // A fault of this side (no memory, an option refused) says nothing of the server.
    if (settings.guide != nullptr && code != LDAP_LOCAL_ERROR && code != LDAP_NO_MEMORY)
      settings.guide->report(settings.guide->context, url, serverOutcomeOf(code, state.outcome));
    if (!isUnanswered(code) && code != LDAP_LOCAL_ERROR) return code;
    state.connection.reset();
  }
  return code;
}

// The list in the guide's order, one blank between URLs, for libldap to walk; null when no
// memory was left.
char *guidedList(char *urls, const WalkGuide &guide) {
  const size_t length = std::strlen(urls);
  WalkPlan plan;
  if (!planWalk(urls, &guide, plan)) return nullptr;
  char *list = static_cast<char *>(std::malloc(length + 1));
  if (list == nullptr) return nullptr;
  char *out = list;
  for (size_t i = 0; i < plan.tries; ++i) {
    if (out != list) *out++ = ' ';
    const size_t itemLength = std::strlen(plan.items[plan.order[i]]);
    std::memcpy(out, plan.items[plan.order[i]], itemLength);
    out += itemLength;
  }
  *out = '\0';
  return list;
}

}  // namespace

namespace {

SrvStatus resolveAfresh(void * /*context*/, const char *domain, SrvRecords &records) {
  uint64_t random = randomSeed();
  return resolveOrdered(domain, records, random);
}

int connectAndBindListed(DirectoryClient &state, const char *server, bool plainHost, int port,
                         const char *bindDn, const char *password, const ClientSettings &settings,
                         const ResultBounds &bounds);

}  // namespace

// The "dns:" items resolved (or their last answer taken) as this connection is made: a list
// whose domains gave no server fails to connect, the DNS named as why.
int connectAndBind(DirectoryClient &state, const char *server, int port, const char *bindDn,
                   const char *password, const ClientSettings &settings,
                   const ResultBounds &bounds) {
  state.serverOfHandle = false;
  // A lone host name holds no item of the DNS's, nor of a list.
  const bool plainHost = isPlainHostName(server);
  if (plainHost || !holdsDnsItem(server)) {
    return connectAndBindListed(state, server, plainHost, port, bindDn, password, settings, bounds);
  }
  const SrvSource afresh{resolveAfresh, nullptr};
  DnsFailure failure;
  NarrowCopy expanded(expandDnsItems(
      server, settings.srvSource != nullptr ? *settings.srvSource : afresh, failure));
  if (!expanded) {
    endAt(state.outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
    return LDAP_NO_MEMORY;
  }
  if (expanded.get()[0] == '\0') {
    endAt(state.outcome, STAGE_CONNECT, LDAP_CONNECT_ERROR);
    state.outcome.byDns = true;
    keepDiagnostic(state.outcome, srvStatusText(failure.status));
    char item[sizeof "dns:" + SRV_HOST_SIZE];
    std::snprintf(item, sizeof item, "dns:%s", failure.domain);
    keepServer(state.outcome, item);
    return LDAP_CONNECT_ERROR;
  }
  return connectAndBindListed(state, expanded.get(), false, port, bindDn, password, settings,
                              bounds);
}

namespace {

// `plainHost`: `server` is one host name (isPlainHostName).
int connectAndBindListed(DirectoryClient &state, const char *server, bool plainHost, int port,
                         const char *bindDn, const char *password, const ClientSettings &settings,
                         const ResultBounds &bounds) {
  timeval bound;
  const bool bounded = networkTimeout(settings.timeoutSeconds, &bound);
  // One host name alone has no order for a guide to give, and libldap opens it at the port
  // as it would open its URL, without the URL to make and to parse.
  if (!bounded && (settings.guide == nullptr || plainHost)) {
    return connectAndBindByLibldap(state, server, openDirectoryConnection(server, port), bindDn,
                                   password, settings, bounds);
  }
  NarrowCopy list(urlListWithPort(server, port));
  if (!list) {
    endAt(state.outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
    return LDAP_NO_MEMORY;
  }
  // An empty list leaves the choice of server to libldap's defaults.
  if (list.get()[0] == '\0') {
    return connectAndBindByLibldap(state, server, openDirectoryConnection(server, port), bindDn,
                                   password, settings, bounds);
  }
  if (bounded) return walkServerList(state, list.get(), bound, bindDn, password, settings, bounds);
  // Without a bound libldap walks the list, in the guide's order; it tells no server's outcome.
  NarrowCopy guided(guidedList(list.get(), *settings.guide));
  if (!guided) {
    endAt(state.outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
    return LDAP_NO_MEMORY;
  }
  // Its URLs name their ports already.
  return connectAndBindByLibldap(state, guided.get(), initializeFromUrl(guided.get()), bindDn,
                                 password, settings, bounds);
}

int bind(LDAP *connection, const ClientSettings &settings, const char *bindDn, const char *password,
         DirectoryOutcome &outcome) {
  const char *mechanism = saslMechanismOf(settings.bindMethod);
  const int code = mechanism != nullptr ? saslBind(connection, mechanism)
                                        : ldap_simple_bind_s(connection, bindDn, password);
  if (code == LDAP_SUCCESS) {
    endAt(outcome, STAGE_NONE, code);
  } else {
    endStep(outcome, connection, STAGE_BIND, code);
  }
  return code;
}

}  // namespace

}  // namespace ostrel
