// The evaluation driver: one message in, one enriched copy out on "out" or "failure".
#include "lookup/evaluate.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "lookup/attribute_snapshot.h"
#include "lookup/directory_search.h"
#include "lookup/element_paths.h"
#include "lookup/fail_fast.h"
#include "lookup/failure_element.h"
#include "lookup/node_tls_context.h"
#include "lookup/pending_exception.h"
#include "lookup/result_cache.h"
#include "lookup/result_record.h"
#include "lookup/result_tree.h"
#include "lookup/search_options.h"
#include "lookup/search_texts.h"
#include "node/node_context.h"
#include "plugin/ostrel_node.h"
#include "rules/node_clocks.h"

namespace ostrel {
namespace {

// The log entries' fixed line numbers, one per occasion. They are not lines of this file: each
// number names its occasion and stays the same from build to build, so that whoever reads the
// host's log (a broker's monitoring among them) can tell the occasions apart by it. Every entry
// also names the source file "Ostrel" and the message source "Quenvar2" (writeLogEntry): fixed
// names under which the host's log files this node's entries, whatever file or build wrote them.
enum : int {
  LINE_MESSAGE_NOT_CREATED = 777,
  LINE_NO_OUTPUT_ROOT = 781,
  LINE_TREE_NOT_COPIED = 785,
  LINE_PROPAGATE_FAILED = 971,
  LINE_MESSAGE_PROPAGATED = 976,
  LINE_ATTACHMENT_QUERY_FAILED = 986,
  LINE_TERMINAL_NOT_CONNECTED = 994,
};

struct DeleteMessage {
  void operator()(CciMessage *message) const noexcept { cniDeleteMessage(nullptr, message); }
};
using OutputMessage = std::unique_ptr<CciMessage, DeleteMessage>;

void writeLogEntry(int *rc, int logType, int line, const char *text) {
  cciLog(rc, logType, "Ostrel", line, u"", u"Quenvar2", 0, text, nullptr);
  handBackPendingException(rc);
}

// A kept connection's life when ConnectionLifetime is 0: short enough that a rotated password
// or a server of a list that came back is taken up within minutes.
enum : long long { DEFAULT_CONNECTION_LIFETIME_SECONDS = 600 };

// The pool is made only once the node keeps connections: a node that never does takes no
// lock and holds nothing between messages.
ConnectionSettings connectionSettings(NodeContext *context, const AttributeSnapshot &snapshot,
                                      const SearchOptions &options) {
  ConnectionSettings settings;
  settings.bindMethod = options.bindMethod;
  settings.tlsFiles.clientCertificate = snapshot.text(CLIENT_CERTIFICATE);
  settings.tlsFiles.clientKey = snapshot.text(CLIENT_KEY);
  settings.tlsFiles.caCertificates = snapshot.text(CA_CERTIFICATES);
  // The files are read once per generation of the settings, into one context for them all.
  if (namesAnyTlsFile(settings.tlsFiles)) {
    settings.tlsFiles.share = nodeTlsContextShare(context);
    settings.tlsFiles.generation = snapshot.connectionSettingsGeneration;
  }
  settings.keepConnections = snapshot.count(KEEP_CONNECTIONS);
  settings.timeoutSeconds = snapshot.count(TIMEOUT);
  settings.startTls = snapshot.count(START_TLS) > 0;
  const int32_t lifetime = snapshot.count(CONNECTION_LIFETIME);
  settings.lifetimeSeconds = lifetime > 0
                                 ? static_cast<long long>(lifetime)
                                 : static_cast<long long>(DEFAULT_CONNECTION_LIFETIME_SECONDS);
  settings.generation = snapshot.connectionSettingsGeneration;
  settings.node = context;
  settings.serverOrder = options.serverOrder;
  settings.pool =
      settings.keepConnections > 0 ? nodeConnectionPool(context) : existingConnectionPool(context);
  return settings;
}

ResultBounds resultBounds(const AttributeSnapshot &snapshot) {
  ResultBounds bounds;
  bounds.maxResultBytes = snapshot.count(MAX_RESULT_BYTES);
  return bounds;
}

// A message that waits for another's search of the same question waits at most this many
// times the node's Timeout: the connect, the TLS handshake, the bind and the search.
constexpr long long FLIGHT_WAIT_TIMEOUTS = 4;

// The search into `directory` (the evaluation's own, untouched so far: the state is large, so
// it is filled where it lies rather than copied there), unless the node fails fast and its
// directory was found down: then the message goes to "failure" untried. The one place that
// learns from a try whether a server was there; `unreachable` tells the caller that no server
// of the list could be reached, by this try or by the one that started the wait.
void searchOrFailFast(NodeContext *node, AttributeSnapshot &snapshot, const SearchOptions &options,
                      uint64_t generation, const SearchRequest &request,
                      const ResultRecording *recording, DirectoryState &directory,
                      bool &unreachable) {
  const int failFastSeconds = snapshot.count(FAIL_FAST_SECONDS);
  FailFastState *failFast = failFastSeconds > 0 ? nodeFailFast(node) : nullptr;
  FailFastTurn turn;
  if (failFast != nullptr &&
      !mayTryDirectory(*failFast, generation, answerClockMilliseconds(), turn)) {
    directory.failed = true;
    unreachable = true;
    endAt(directory.outcome, STAGE_FAIL_FAST, LDAP_SERVER_DOWN);
    directory.outcome.namedBy = FAIL_FAST_SECONDS;
    keepServer(directory.outcome, snapshot.text(SERVER));
    return;
  }
  searchDirectoryInto(directory, snapshot.text(SERVER), snapshot.text(PORT), snapshot.text(BIND_DN),
                      readPassword(snapshot), request, connectionSettings(node, snapshot, options),
                      resultBounds(snapshot), recording);
  unreachable =
      directory.failed && (directory.reach == REACH_REFUSED || directory.reach == REACH_TIMED_OUT);
  if (failFast != nullptr && directory.reach != REACH_UNKNOWN) {
    const TryOutcome outcome = directory.reach == REACH_SERVER    ? TRY_ANSWERED
                               : directory.reach == REACH_REFUSED ? TRY_REFUSED
                                                                  : TRY_TIMED_OUT;
    reportReach(turn, outcome, failFastSeconds, answerClockMilliseconds());
  }
}

// The answer to this message's question: one the node kept (in `cached`), or the search's
// (in `directory`, or, where the result is recorded as it arrives, in `streamed`), recorded
// and kept when the node caches and the search succeeded whole. When no server of the list
// can be reached, an answer that expired at most CacheStaleSeconds ago stands in (in
// `cached`); never when a server answered, even with a refusal. A node that caches nothing
// only searches. False when the directory was not asked: a kept answer, or one that another
// message's search found.
bool answerQuestion(NodeContext *node, AttributeSnapshot &snapshot, const SearchOptions &options,
                    const SearchRequest &request, uint64_t generation, DirectoryState &directory,
                    ResultRecordBuilder &streamed, CacheTurn &cached) {
  const int cacheSeconds = snapshot.count(CACHE_SECONDS);
  const int missSeconds = snapshot.count(CACHE_MISS_SECONDS);
  ResultCache *cache = cacheSeconds > 0 || missSeconds > 0 ? nodeResultCache(node) : nullptr;
  CacheKey key;
  const int entries = snapshot.count(CACHE_ENTRIES);
  const CacheBounds bounds{entries > 0 ? entries : CACHE_DEFAULT_ENTRIES,
                           FLIGHT_WAIT_TIMEOUTS * 1000 * snapshot.count(TIMEOUT),
                           1000LL * snapshot.count(CACHE_STALE_SECONDS)};
  // Answers are kept under the values of every attribute: a change of any empties the cache.
  const uint64_t attributeChanges = snapshot.values->attributeChanges;
  if (cache != nullptr && makeCacheKey(key, attributeChanges, request.base, request.filter)) {
    askResultCache(*cache, key, attributeChanges, answerClockMilliseconds(), bounds, cached);
    if (cached.answer != nullptr) return false;
  }
  // A large result is written down as it arrives, each message of libldap's released at once,
  // so that it is never held twice; the cache may then keep the very record. A small one, and
  // one that follows ranges (its parts are kept until the ranges are in), stays in libldap's
  // messages.
  const bool streaming = !request.rangeRetrieval;
  const ResultRecording recording{streamed, options.results,
                                  cached.flight != nullptr ? answerPrefixBytes(key) : 0};
  bool unreachable = false;
  searchOrFailFast(node, snapshot, options, generation, request, streaming ? &recording : nullptr,
                   directory, unreachable);
  if (cached.flight == nullptr) {
    if (unreachable) serveStaleAnswer(cached);
    return true;
  }

  // Never kept: a failed search, one stopped at a limit or abandoned, and one too large.
  const bool recordedAsItCame = streamed.first != nullptr;
  ResultRecordBuilder held;
  ResultRecordBuilder &record = recordedAsItCame ? streamed : held;
  bool recorded = false;
  if (!directory.failed && !directory.abandoned) {
    if (recordedAsItCame) {
      recorded = streamed.usedBytes <= CACHE_MOST_ANSWER_BYTES;
    } else {
      startResultRecord(held, answerPrefixBytes(key), CACHE_MOST_ANSWER_BYTES);
      recorded = recordDirectoryResults(directory, options.results, held);
    }
  }
  const long long now = answerClockMilliseconds();
  const long long seconds = record.entries > 0 ? cacheSeconds : missSeconds;
  landFlight(cached, recorded ? &record : nullptr, now, now + seconds * 1000, bounds);
  if (unreachable) serveStaleAnswer(cached);
  return true;
}

// Propagation to an attached terminal and the log entry on its outcome.
void propagate(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
               CciMessage *output) {
  cniPropagate(rc, terminal, first, second, output);
  if (*rc == 0) {
    writeLogEntry(rc, LOG_TYPE_INFORMATION, LINE_MESSAGE_PROPAGATED, "Message propagated");
  } else if (*rc == RC_EXCEPTION) {
    // The host's contract for a pending exception: its data is fetched into a cleared record
    // before it is raised again. The node has no use for the record itself.
    CciExceptionData exceptionData;
    std::memset(&exceptionData, 0, sizeof exceptionData);
    cciGetLastExceptionData(rc, &exceptionData);
    handExceptionBack();
  } else {
    writeLogEntry(rc, LOG_TYPE_ERROR, LINE_PROPAGATE_FAILED, "Propagate failed");
  }
}

// Sends the output message on the chosen terminal, if it is there and attached.
void route(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
           CciMessage *output) {
  if (terminal == nullptr) {
    writeLogEntry(rc, LOG_TYPE_ERROR, LINE_TERMINAL_NOT_CONNECTED, "Terminal not connected");
    return;
  }
  int attached = cniIsTerminalAttached(rc, terminal);
  // The slot is read before the answer: a failed query gives no answer worth trusting,
  // and a pending exception must reach the host whatever the call gave.
  if (*rc == RC_EXCEPTION) handExceptionBack();
  if (*rc != 0) {
    writeLogEntry(rc, LOG_TYPE_ERROR, LINE_ATTACHMENT_QUERY_FAILED, "Error occurred");
    return;
  }
  if (attached == 0) return;  // nothing connected: the message is dropped, silently
  propagate(rc, terminal, first, second, output);
}

// After each host call that builds the output message: true to go on. A pending exception
// goes back to the host; another failure is logged and the evaluation stops.
bool checkPoint(int *rc, int line) {
  if (*rc == 0) return true;
  if (*rc == RC_EXCEPTION) handExceptionBack();
  writeLogEntry(rc, LOG_TYPE_ERROR, line, "");
  return false;
}

}  // namespace

void evaluate(CciContext *context, CciHostValue *first, CciHostValue *second, CciMessage *message) {
  int rc = 0;
  NodeContext *node = static_cast<NodeContext *>(context);

  AttributeSnapshot snapshot;
  takeSnapshot(context, snapshot);
  // Read with the attributes, before them: nothing is kept under settings newer than its own.
  const uint64_t generation = snapshot.connectionSettingsGeneration;
  // The options of the shared values, else read for this evaluation alone.
  SearchOptions ownOptions;
  if (!snapshot.values->options) readSearchOptions(*snapshot.values, ownOptions);
  const SearchOptions &options = snapshot.values->options ? *snapshot.values->options : ownOptions;

  // An option that the node does not know is a flow's mistake: the directory is not asked
  // and the message goes to "failure". So too when a template cannot be filled in whole, or a
  // copy cannot be made for lack of memory. A template wins over the element and the
  // attribute.
  bool searchable = options.valid;
  PlannedText base;
  PlannedText filter;
  DirectoryState directory;
  if (!searchable) endAtOption(directory.outcome, options.invalidOption);
  if (searchable) {
    // Both are chosen, each on its own, before either is looked at; the first that cannot be
    // had is the outcome.
    HostMessage input{&rc, message};
    const MessageReader reader = hostMessageReader(input);
    const CciChar *baseTemplate = snapshot.searchbaseTemplateIfSet();
    const CciChar *filterTemplate = snapshot.filterTemplateIfSet();
    planText(reader, SEARCHBASE_TEXTS, baseTemplate, ESCAPE_FOR_DN, snapshot.values->searchbasePath,
             snapshot.text(SEARCHBASE), snapshot.encoding, base);
    planText(reader, FILTER_TEXTS, filterTemplate, ESCAPE_FOR_FILTER, snapshot.values->filterPath,
             snapshot.text(FILTER), snapshot.encoding, filter);
    if (base.text == nullptr) {
      endAtTemplate(directory.outcome, base.attribute, base.filled, baseTemplate, base.problem);
    } else if (filter.text == nullptr) {
      endAtTemplate(directory.outcome, filter.attribute, filter.filled, filterTemplate,
                    filter.problem);
    }
    searchable = base.text != nullptr && filter.text != nullptr;
  }

  CacheTurn cached;
  ResultRecordBuilder streamed;  // the result, where it was recorded as it arrived
  // Where the message goes: "failure" unless a search (or a kept answer) succeeded and its
  // entries are in the output message.
  bool toFailure = true;
  bool asked = false;  // whether the directory was asked: else there is nothing of it to release
  if (searchable) {
    SearchRequest request{base.text, options.scope, filter.text, options.attributes,
                          options.sizeLimit};
    request.pageSize = options.pageSize;
    request.rangeRetrieval = options.rangeRetrieval;
    asked =
        answerQuestion(node, snapshot, options, request, generation, directory, streamed, cached);
    toFailure = directory.failed && cached.answer == nullptr;
  }
  if (asked) {
    releaseFailedResults(directory);
    if (directory.failed) discardResultRecord(streamed);
    giveBackKeptConnection(directory);
  }

  CciElement *inputRoot = cniRootElement(&rc, message);
  handBackPendingException(&rc);
  CciMessageContext *messageContext = cniGetMessageContext(&rc, message);
  handBackPendingException(&rc);
  OutputMessage output(cniCreateMessage(&rc, messageContext));
  if (!checkPoint(&rc, LINE_MESSAGE_NOT_CREATED)) return;
  CciElement *outputRoot = cniRootElement(&rc, output.get());
  if (!checkPoint(&rc, LINE_NO_OUTPUT_ROOT)) return;
  cniCopyElementTree(&rc, inputRoot, outputRoot);
  if (!checkPoint(&rc, LINE_TREE_NOT_COPIED)) return;

  // A results element that cannot be had, or results that cannot be copied whole, make the
  // outcome a failure: the message must not leave on "out" without its entries.
  CciElement *resultsElement = createElementAt(&rc, outputRoot, snapshot.values->resultsPath);
  if (!toFailure && resultsElement == nullptr) {
    toFailure = true;
  } else if (!toFailure && cached.answer != nullptr) {
    replayResultRecord(&rc, answerItems(*cached.answer), answerItemBytes(*cached.answer),
                       resultsElement);
  } else if (!toFailure && streamed.first != nullptr) {
    replayAndReleaseResultRecord(&rc, streamed, resultsElement);
  } else if (!toFailure) {
    toFailure = !appendDirectoryResults(&rc, directory, resultsElement, options.results);
  }
  // Only a failure that the lookup met is told: one of the host's while the message was built
  // has no outcome of the directory's to tell.
  if (toFailure && resultsElement != nullptr && snapshot.number(FAILURE_DETAIL) != 0 &&
      directory.outcome.stage != STAGE_NONE) {
    appendFailureElement(&rc, resultsElement, directory.outcome);
  }
  if (asked) closeDirectoryConnection(directory);

  cniWriteBuffer(&rc, output.get());
  handBackPendingException(&rc);
  CciTerminal *terminal =
      getOutputTerminalHandle(node, toFailure ? FAILURE_TERMINAL_NAME : OUT_TERMINAL_NAME);
  snapshot.release();
  base.copy.reset();
  filter.copy.reset();

  route(&rc, terminal, first, second, output.get());
}

}  // namespace ostrel
