// The directory work of one message through the client, with the node's kept connections.
#include "lookup/directory_search.h"

#include <utility>

#include "lookup/reading_handle.h"
#include "lookup/server_walk.h"
#include "rules/integer_text.h"

namespace ostrel {

namespace {

void finishSearch(DirectoryState &state, int code);
void noteReach(DirectoryState &state, int code);

// Ends the search's part in a shared connection, if it has one: the connection stays kept
// only when every search on it left it `sound`.
void leaveShared(DirectoryState &state, bool sound) {
  if (state.shared == nullptr) return;
  state.share.leave(sound);
  state.shared = nullptr;
  state.reader = nullptr;
}

// The client's sink while a result may be recorded: the parts held until the result passes
// ResultRecording::HELD_ENTRIES, then each recorded and released as soon as its entries are
// written.
struct PartRecorder {
  DirectoryState *state;
  const ResultRecording *recording;
  long long heldEntries = 0;
  bool recordingParts = false;
};

bool recordPartEntries(const PartRecorder &recorder, LDAPMessage *part) {
  return recordSearchResults(messageReader(*recorder.state), part, recorder.recording->options,
                             recorder.recording->record);
}

// The parts held so far go into the new record, and are released whatever came of it.
bool startRecording(PartRecorder &recorder) {
  const ResultRecording &recording = *recorder.recording;
  startResultRecord(recording.record, recording.prefixBytes, SIZE_MAX);
  recorder.recordingParts = true;
  const bool recorded = forEachResultPart(
      *recorder.state, [&](LDAPMessage *held) { return recordPartEntries(recorder, held); });
  discardResults(*recorder.state);
  return recorded;
}

bool recordPart(void *context, LdapSearchResult part) {
  PartRecorder &recorder = *static_cast<PartRecorder *>(context);
  if (!recorder.recordingParts) {
    recorder.heldEntries += ldap_count_entries(messageReader(*recorder.state), part.get());
    if (recorder.heldEntries <= ResultRecording::HELD_ENTRIES)
      return holdResultPart(*recorder.state, std::move(part));
    if (!startRecording(recorder)) return false;
  }
  return recordPartEntries(recorder, part.get());
}

// A second try starts with nothing of the first: no part held, no record.
void restartRecorder(PartRecorder *recorder) {
  if (recorder == nullptr) return;
  discardResultRecord(recorder->recording->record);
  recorder->heldEntries = 0;
  recorder->recordingParts = false;
}

void searchInto(DirectoryState &state, const char *server, const char *portText, const char *bindDn,
                const char *password, const SearchRequest &request,
                const ConnectionSettings &settings, const ResultBounds &bounds,
                PartRecorder *recorder);

}  // namespace

void searchDirectoryInto(DirectoryState &state, const char *server, const char *portText,
                         const char *bindDn, const char *password, const SearchRequest &request,
                         const ConnectionSettings &settings, const ResultBounds &bounds,
                         const ResultRecording *recording) {
  PartRecorder recorder{&state, recording};
  if (recording != nullptr) state.partSink = ResultSink{recordPart, &recorder};
  searchInto(state, server, portText, bindDn, password, request, settings, bounds,
             recording != nullptr ? &recorder : nullptr);
  state.partSink = ResultSink{nullptr, nullptr};  // the recorder goes with this call
}

DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const SearchRequest &request,
                               const ConnectionSettings &settings, const ResultBounds &bounds,
                               const ResultRecording *recording) {
  DirectoryState state;
  searchDirectoryInto(state, server, portText, bindDn, password, request, settings, bounds,
                      recording);
  return state;
}

namespace {

void searchInto(DirectoryState &state, const char *server, const char *portText, const char *bindDn,
                const char *password, const SearchRequest &request,
                const ConnectionSettings &settings, const ResultBounds &bounds,
                PartRecorder *recorder) {
  const bool keeping = settings.pool != nullptr && settings.keepConnections > 0;
  if (!keeping && settings.pool != nullptr &&
      settings.pool->freeCount.load(std::memory_order_relaxed) > 0) {
    closeKeptConnections(*settings.pool);  // the node no longer keeps any
  }
  if (keeping) {
    state.pool = settings.pool;
    state.keepRules = KeepRules{settings.keepConnections, settings.lifetimeSeconds,
                                placeWaitMilliseconds(settings.timeoutSeconds)};
    // Without a handle of its own to read the answers with, a message never shares.
    LDAP *reader = threadReadingHandle();
    state.connection =
        takeKeptConnection(*state.pool, settings.generation, state.keepRules, monotonicSeconds(),
                           &state.origin, &state.place, reader != nullptr ? &state.share : nullptr);
    if (state.share.connection != nullptr) {
      state.shared = &state.share.connection->waits;
      state.reader = reader;
    }
    if (state.connection || state.shared != nullptr) {
      int code = searchOnConnection(state, request, bounds);
      if (!isBrokenConnection(code)) {
        noteReach(state, code);
        finishSearch(state, code);
        return;
      }
      // The server closed it while it was kept, or it broke: a search changes nothing, so it
      // is made once more, on a connection of its own, with nothing of the first try kept.
      discardResults(state);
      restartRecorder(recorder);
      state.abandoned = false;
      state.connection.reset();
      leaveShared(state, false);
    }
    // Read before the bind: a bind refused meanwhile makes this connection unkeepable.
    state.origin = connectionOrigin(*state.pool, settings.generation, monotonicSeconds());
  }

  NodeServerWalk walk(settings.node, settings.serverOrder);
  ClientSettings client = settings;
  if (settings.node != nullptr) {
    client.guide = &walk.guide;
    client.srvSource = &walk.srvSource;
  }
  // The port is read only here: a message on a kept connection opens none.
  int code =
      connectAndBind(state, server, readPortNumber(portText), bindDn, password, client, bounds);
  noteReach(state, code);
  if (code != LDAP_SUCCESS) {
    // A refused bind leaves the connection unkept: it is unbound with the message. The
    // credentials may have changed on the directory, so no connection bound with them stays.
    state.failed = true;
    if (state.pool != nullptr && code > 0 && !isUnanswered(code)) {
      forgetBoundConnections(*state.pool);
    }
    return;
  }
  // Its age counts from the bind: the time spent on servers that did not answer is not its.
  state.origin.openedAt = monotonicSeconds();
  finishSearch(state, searchOnConnection(state, request, bounds));
}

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
  if (state.shared != nullptr) {
    leaveShared(state, state.keepable);
    state.keepable = false;
    return;
  }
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

// Where a connection's first exchange ends tells whether a server was there: libldap's own
// codes for a connection refused or broken, a wait that ran out, and a failed handshake say
// no server of the list was reached; a server's answer, even a refusal, says one was.
void noteReach(DirectoryState &state, int code) {
  if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR) {
    state.reach = REACH_REFUSED;
  } else if (code == LDAP_TIMEOUT) {
    state.reach = REACH_TIMED_OUT;
  } else if (code >= 0) {
    state.reach = REACH_SERVER;
  }
}

}  // namespace

}  // namespace ostrel
