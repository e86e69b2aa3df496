// A misbehaving LDAP server on 127.0.0.1: resets, hangs or answers as a test scripts it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testbed {

// What the server does with each connection, in the order a client meets it.
enum class Behaviour {
  ResetAtConnect,    // accepts and at once resets the connection
  ResetAtBind,       // reads the bind request, then resets the connection
  ResetAtSearch,     // answers the bind, reads the search request, then resets
  ResetInEntry,      // answers the bind and sends half of the first entry, then resets
  ResetBeforeDone,   // answers the bind, sends every entry, resets before the search's end
  ResetAtUnbind,     // answers the bind and the search, then resets before the unbind
  CloseAfterBind,    // answers the bind, then closes in order: the search meets a closed peer
  CloseAfterSearch,  // answers the bind and the search, then closes in order, as an idle
                     // time-out on the server's side does
  AcceptAndHang,     // accepts and never answers
  HangAtSearch,      // answers the bind, never the search
  NeverAccept,       // listens with a full backlog and never accepts
  DripHandshake,     // answers a TLS client with the start of a handshake record, then one
                     // byte each `dripInterval`, never a whole record
  EndlessEntries,    // answers the bind, then sends entries `dripInterval` apart and never the
                     // search's end, until the client speaks again or goes
  Answer,            // answers the bind with `bindResult`, the search with `entries`
  PlantAhead,        // answers the bind, then every search with `entries` and its end, and
                     // behind them an entry uid=planted under the next message ID
  HugeValue,         // answers the bind, then the search with one entry whose one value is
                     // `hugeValueBytes` long, streamed without being held, until the client goes
  Pages,             // answers the bind, then each search as a page of a paged result: see
                     // `repeatCookie` and `emptyPages`
};

struct FakeAttribute {
  std::string type;
  std::vector<std::string> values;
};
struct FakeEntry {
  std::string dn;
  std::vector<FakeAttribute> attributes;
};

struct FakeScript {
  FakeScript(Behaviour behaviourOfServer = Behaviour::Answer) : behaviour(behaviourOfServer) {}

  Behaviour behaviour;
  std::vector<FakeEntry> entries;
  int bindResult = 0;
  int searchResult = 0;
  // Answer: search references (LDAP URLs) sent after the entries, and the referral that the
  // search's end carries (give searchResult 10, referral, with it).
  std::vector<std::string> references;
  std::vector<std::string> referral;
  // A StartTLS request (or any extended request) is answered with this code; the next request
  // is then taken as the bind. 2 is protocolError, what a server without TLS says.
  int extendedResult = 2;
  // A hung connection (or, for NeverAccept, the listener) is let go after this long, so
  // that a client without a bound still ends; a test fails if this had to happen.
  std::chrono::milliseconds watchdog{std::chrono::seconds(20)};
  std::chrono::milliseconds dripInterval{0};  // EndlessEntries: 0 sends as fast as it can
  // Answer, as Active Directory answers: an attribute with more values than this goes as
  // "type;range=0-(rangeStep-1)", and a base search of the entry that asks for
  // "type;range=L-*" gets the next values as "type;range=L-H", the last ones as
  // "type;range=L-*". Every search on the connection is answered. 0 sends every value.
  int rangeStep = 0;
  // With rangeStep: every follow-up gets the first range again, as a broken server would.
  bool repeatFirstRange = false;
  // With rangeStep: the first answer's ranges start at this value, not at the first.
  std::size_t firstRangeLow = 0;
  // Answer: the entry at this place (from 0) goes with its operation cut short by a byte
  // while its length still counts that byte, as no client library can decode it; -1: none.
  int undecodableEntry = -1;
  unsigned long long hugeValueBytes = 0;  // HugeValue
  // Pages: every page brings `entries` and the same cookie again; or, without repeatCookie,
  // `emptyPages` pages without an entry, each with a fresh cookie (-1: without end), then
  // `entries` and the empty cookie that ends the result. The watchdog's time, or 100,000
  // pages, let a client that never stops asking go.
  bool repeatCookie = false;
  int emptyPages = -1;
};

class FakeDirectory {
 public:
  explicit FakeDirectory(FakeScript script);
  ~FakeDirectory();
  FakeDirectory(const FakeDirectory &) = delete;
  FakeDirectory &operator=(const FakeDirectory &) = delete;

  int port() const { return port_; }
  // Connections accepted so far, and those of them the server has closed again.
  unsigned accepted() const { return accepted_.load(); }
  // Bind requests received so far (the password travels in them).
  unsigned bindsReceived() const { return bindsReceived_.load(); }
  unsigned closed() const { return closed_.load(); }
  // True once the watchdog had to let a hung client go.
  bool watchdogFired() const { return watchdogFired_.load(); }
  // Entries sent so far (all connections together).
  unsigned long entriesSent() const { return entriesSent_.load(); }
  // Search requests received so far (all connections together).
  unsigned searchesReceived() const { return searchesReceived_.load(); }

 private:
  void serve();
  void serveConnection(int connection);
  void hang(int connection);
  void sendEndlessEntries(int connection, int messageId);
  void sendHugeValue(int connection, int messageId);
  void dripHandshake(int connection);
  void fillBacklog();
  bool answerInRanges(int connection, int messageId, const std::string &search);

  FakeScript script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> fillers_;  // client ends that keep the NeverAccept backlog full
  std::atomic<unsigned> accepted_{0};
  std::atomic<unsigned> bindsReceived_{0};
  std::atomic<unsigned> closed_{0};
  std::atomic<bool> watchdogFired_{false};
  std::atomic<unsigned long> entriesSent_{0};
  std::atomic<unsigned> searchesReceived_{0};
  std::thread thread_;
};

// The BER of the LDAP messages the fake server sends, for tests that need the bytes.
std::string encodeBindResponse(int messageId, int resultCode);
std::string encodeSearchEntry(int messageId, const FakeEntry &entry);
// The same entry, its operation one byte shorter than its length says.
std::string encodeUndecodableEntry(int messageId, const FakeEntry &entry);
std::string encodeSearchDone(int messageId, int resultCode,
                             const std::vector<std::string> &referral = {});
std::string encodeSearchReference(int messageId, const std::vector<std::string> &urls);
// A search's successful end with the paged results control and `cookie` (empty: the last page).
std::string encodePagedSearchDone(int messageId, const std::string &cookie);

}  // namespace ostrel::testbed
