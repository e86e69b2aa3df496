// A misbehaving LDAP server on 127.0.0.1: one connection at a time, on a thread of its own.
#include "testbed/fake_directory.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace ostrel::testbed {
namespace {

using Clock = std::chrono::steady_clock;

// BER tags of the LDAP messages involved.
enum : unsigned char {
  // In BER, 0x20 marks a constructed element and the top two bits give the class: 0x30 and 0x31
  // are universal, the OP_ values are application class and 0xa0 and 0xa3 are context-specific.
  // The unbind request, 0x42, lacks the constructed bit because it carries no content.
  TAG_INTEGER = 0x02,
  TAG_OCTET_STRING = 0x04,
  TAG_ENUMERATED = 0x0a,
  TAG_SEQUENCE = 0x30,
  TAG_SET = 0x31,
  OP_BIND_REQUEST = 0x60,
  OP_BIND_RESPONSE = 0x61,
  OP_EXTENDED_REQUEST = 0x77,
  OP_EXTENDED_RESPONSE = 0x78,
  OP_SEARCH_REFERENCE = 0x73,
  TAG_REFERRAL = 0xa3,
  OP_UNBIND_REQUEST = 0x42,
  OP_SEARCH_REQUEST = 0x63,
  OP_SEARCH_ENTRY = 0x64,
  OP_SEARCH_DONE = 0x65,
  TAG_CONTROLS = 0xa0,
};

// The paged results control (RFC 2696).
const char PAGED_RESULTS_OID[] = "1.2.840.113556.1.4.319";
// Pages that a client which never stops asking is given before it is let go.
constexpr unsigned MOST_PAGES_SERVED = 100000;

// A tag and the length of the content that is to follow it.
std::string tlvHeader(unsigned char tag, std::size_t length) {
  // The length is passed apart from the content so that hugeEntryPrefix can announce a value that
  // is never held in memory.
  std::string out(1, static_cast<char>(tag));
  if (length < 0x80) {
    // Short form: a length below 128 is its own single byte.
    out += static_cast<char>(length);
  } else {
    std::string bytes;
    // Taking the low byte first and inserting at the front gives big-endian order. A length of 300
    // becomes 01 2c, and with the count byte in front 82 01 2c; 200 becomes 81 c8.
    for (; length != 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xff));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
  }
  return out;
}

// Messages are built from the inside out, since each header needs the finished size of what it
// holds.
std::string tlv(unsigned char tag, const std::string &content) {
  return tlvHeader(tag, content.size()) + content;
}

std::string integer(unsigned char tag, int value) {
  // Minimal two's complement, big-endian.
  std::string bytes;
  // Bytes are added until what is left is pure sign and the front byte's top bit agrees with it.
  // So 127 is 7f, but 128 needs 00 80, as 80 alone would read as -128. The do loop makes 0 come
  // out as one byte, 00.
  long v = value;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
    v >>= 8;
  } while (!((v == 0 && !(bytes.front() & 0x80)) || (v == -1 && (bytes.front() & 0x80))));
  return tlv(tag, bytes);
}

// The strings are joined without an enclosing tag, because a referral and a search reference wrap
// the same list in different ones.
std::string urls(const std::vector<std::string> &list) {
  std::string encoded;
  for (const std::string &url : list) encoded += tlv(TAG_OCTET_STRING, url);
  return encoded;
}

// The result fields shared by the bind, extended and search-done responses. The two empty strings,
// matched DN and diagnostic message, must be present even when empty, while the referral is
// optional and is left out altogether for an empty list.
std::string ldapResult(int resultCode, const std::vector<std::string> &referral = {}) {
  return integer(TAG_ENUMERATED, resultCode) + tlv(TAG_OCTET_STRING, "") +
         tlv(TAG_OCTET_STRING, "") + (referral.empty() ? "" : tlv(TAG_REFERRAL, urls(referral)));
}

std::string message(int messageId, const std::string &operation) {
  return tlv(TAG_SEQUENCE, integer(TAG_INTEGER, messageId) + operation);
}

// One request as the client sent it: its id, the tag of its operation and the operation's
// content.
struct Request {
  // next() accumulates the id byte by byte from this zero. Each response must repeat it, since the
  // client matches answers to requests by id.
  int id = 0;
  unsigned char operation = 0;
  // Stays empty when the operation's own length runs past the end of the message; the tag is still
  // set then.
  std::string body;
};

// The elements of a BER sequence's content, each as (tag, content); stops at anything
// malformed.
std::vector<std::pair<unsigned char, std::string>> elements(const std::string &content) {
  // Only one level is split. A caller that needs a nested sequence passes an element's content
  // back in, as searchRequestOf does for the attribute list.
  std::vector<std::pair<unsigned char, std::string>> found;
  std::size_t at = 0;
  while (at + 2 <= content.size()) {
    unsigned char tag = static_cast<unsigned char>(content[at]);
    std::size_t length = static_cast<unsigned char>(content[at + 1]);
    at += 2;
    if (length & 0x80) {
      std::size_t bytes = length & 0x7f;
      // Up to four length bytes are accepted, so the length stays below 2^32 and the additions to
      // `at` cannot wrap with a 64-bit size_t.
      if (bytes > 4 || at + bytes > content.size()) break;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i)
        length = length << 8 | static_cast<unsigned char>(content[at + i]);
      at += bytes;
    }
    // An element that claims more than is left is dropped, while the ones found before it are
    // still returned.
    if (at + length > content.size()) break;
    found.emplace_back(tag, content.substr(at, length));
    at += length;
  }
  return found;
}

// A search request's base and requested attribute descriptions.
struct AskedFor {
  // Both fields stay empty when the search request has fewer than eight elements.
  std::string base;
  std::vector<std::string> attributes;
};
AskedFor searchRequestOf(const std::string &body) {
  AskedFor asked;
  auto parts = elements(body);
  // base, scope, deref, size limit, time limit, types only, filter, attributes
  if (parts.size() < 8) return asked;
  asked.base = parts[0].second;
  // The eighth element is itself a sequence of strings, so it is split again and just the contents
  // are kept.
  for (const auto &attribute : elements(parts[7].second))
    asked.attributes.push_back(attribute.second);
  return asked;
}

// "type;range=L-*" as its type and L; false for any other description.
bool openRange(const std::string &description, std::string *type, std::size_t *low) {
  // For "member;range=1500-*" the marker is at 6 and the digits start at 13; 19 - 2 - 6 - 7 leaves
  // 4 of them, "1500". A closed range such as "member;range=0-9" is refused by the "-*" test.
  // `type` may already be overwritten when the digits are refused, so the outputs count only after
  // a true result.
  const std::string marker = ";range=";
  std::size_t at = description.find(marker);
  if (at == std::string::npos || description.size() < 2 ||
      description.compare(description.size() - 2, 2, "-*") != 0)
    return false;
  *type = description.substr(0, at);
  std::string digits =
      description.substr(at + marker.size(), description.size() - 2 - at - marker.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *low = std::stoul(digits);
  return true;
}

// LDAP attribute names ignore case, so a client may ask for "Member" where the script says
// "member". The size test must come first, because std::equal reads as many characters of `b` as
// `a` has; the casts keep negative chars out of tolower.
bool sameType(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The values from `low` on, at most `step` of them, under their range's description.
FakeAttribute valueRange(const FakeAttribute &attribute, std::size_t low, std::size_t step) {
  // With five values and a step of 2, low 0 gives "0-1", low 2 gives "2-3" and low 4 gives "4-*".
  // The star tells the client that nothing follows. A `low` past the end yields no values and also
  // the star, since both bounds are clamped to the count.
  FakeAttribute part;
  std::size_t count = attribute.values.size();
  std::size_t end = std::min(count, low + step);
  for (std::size_t i = std::min(low, count); i < end; ++i)
    part.values.push_back(attribute.values[i]);
  part.type = attribute.type + ";range=" + std::to_string(low) + "-" +
              (end == count ? std::string("*") : std::to_string(end - 1));
  return part;
}

// An entry big enough that half of it leaves the client inside the entry.
FakeEntry bulkyEntry() {
  // The 64 values of 200 bytes make about 12.8 KB. The loop fills attributes[1], so "description"
  // has to stay second in this list.
  FakeEntry entry{"cn=bulky,dc=example,dc=com", {{"cn", {"bulky"}}, {"description", {}}}};
  for (int i = 0; i < 64; ++i) entry.attributes[1].values.push_back(std::string(200, 'a' + i % 26));
  return entry;
}

// Lingering for zero seconds makes close() send a reset instead of an orderly end. This only sets
// the option; the reset goes out when serve() closes the connection, so callers return straight
// after it.
void resetConnection(int connection) {
  linger hard{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error here; without it SIGPIPE would by default end the whole test process.
bool sendAll(int connection, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string encodeBindResponse(int messageId, int resultCode) {
  return message(messageId, tlv(OP_BIND_RESPONSE, ldapResult(resultCode)));
}

namespace {

// Each attribute is a sequence of its type and a set of its values; one without values still gets
// an empty set. The envelope is left to the callers so that encodeUndecodableEntry can cut the
// operation before it is wrapped.
std::string searchEntryOperation(const FakeEntry &entry) {
  std::string attributes;
  for (const FakeAttribute &attribute : entry.attributes) {
    std::string values;
    for (const std::string &value : attribute.values) values += tlv(TAG_OCTET_STRING, value);
    attributes += tlv(TAG_SEQUENCE, tlv(TAG_OCTET_STRING, attribute.type) + tlv(TAG_SET, values));
  }
  return tlv(OP_SEARCH_ENTRY, tlv(TAG_OCTET_STRING, entry.dn) + tlv(TAG_SEQUENCE, attributes));
}

}  // namespace

std::string encodeSearchEntry(int messageId, const FakeEntry &entry) {
  return message(messageId, searchEntryOperation(entry));
}

// The last byte is cut before the envelope is added, so the outer length is right and the inner
// ones claim one byte too many. A client can therefore take the whole message off the stream, and
// the next one still starts where it should, but decoding the entry runs out of data.
std::string encodeUndecodableEntry(int messageId, const FakeEntry &entry) {
  const std::string operation = searchEntryOperation(entry);
  return message(messageId, operation.substr(0, operation.size() - 1));
}

std::string encodeSearchDone(int messageId, int resultCode,
                             const std::vector<std::string> &referral) {
  return message(messageId, tlv(OP_SEARCH_DONE, ldapResult(resultCode, referral)));
}

// The URLs sit directly under the operation's tag, without the referral tag that a search-done
// result puts around them.
std::string encodeSearchReference(int messageId, const std::vector<std::string> &list) {
  return message(messageId, tlv(OP_SEARCH_REFERENCE, urls(list)));
}

// The control's value is a complete BER sequence carried inside an octet string. Its integer 0
// means that the server gives no estimate of the total. A cookie that isn't empty promises another
// page, and an empty one marks the last.
std::string encodePagedSearchDone(int messageId, const std::string &cookie) {
  const std::string value =
      tlv(TAG_SEQUENCE, integer(TAG_INTEGER, 0) + tlv(TAG_OCTET_STRING, cookie));
  const std::string control =
      tlv(TAG_SEQUENCE, tlv(TAG_OCTET_STRING, PAGED_RESULTS_OID) + tlv(TAG_OCTET_STRING, value));
  // The controls follow the operation as its sibling within the envelope; they are not part of its
  // content.
  return tlv(TAG_SEQUENCE, integer(TAG_INTEGER, messageId) + tlv(OP_SEARCH_DONE, ldapResult(0)) +
                               tlv(TAG_CONTROLS, control));
}

namespace {

// Reads one whole request; nothing when the client closed, the server is stopping or the
// watchdog's time ran out first (`timedOut` then tells which).
class RequestReader {
 public:
  // The deadline is fixed once, so it bounds all the requests read through this object together,
  // not each one. Neither descriptor is closed here; both must outlive the reader.
  RequestReader(int connection, int stopFd, Clock::time_point deadline)
      : connection_(connection), stopFd_(stopFd), deadline_(deadline) {}

  // Exactly one message is consumed: two header bytes, any further length bytes, then the content.
  // A request that the client sent right behind it stays in the socket for the next call.
  std::optional<Request> next() {
    std::string head;
    if (!read(head, 2)) return std::nullopt;
    std::size_t length = static_cast<unsigned char>(head[1]);
    if (length & 0x80) {
      std::string bytes;
      // The low seven bits say how many length bytes follow: 82 01 2c is two bytes meaning 300.
      // More than four are refused, which ends the conversation.
      if ((length & 0x7f) > 4 || !read(bytes, length & 0x7f)) return std::nullopt;
      length = 0;
      for (char byte : bytes) length = length << 8 | static_cast<unsigned char>(byte);
    }
    std::string content;
    if (!read(content, length)) return std::nullopt;
    // messageID INTEGER, then the operation's tag.
    if (content.size() < 3 || static_cast<unsigned char>(content[0]) != TAG_INTEGER)
      return std::nullopt;
    std::size_t idLength = static_cast<unsigned char>(content[1]);
    // There must be at least one byte after the id, since the operation's tag is read from there.
    if (content.size() < 2 + idLength + 1) return std::nullopt;
    Request request;
    for (std::size_t i = 0; i < idLength; ++i)
      request.id = request.id << 8 | static_cast<unsigned char>(content[2 + i]);
    request.operation = static_cast<unsigned char>(content[2 + idLength]);
    // The split starts at the operation's tag, so its first element is the operation; any controls
    // behind it are ignored.
    auto operation = elements(content.substr(2 + idLength));
    if (!operation.empty()) request.body = operation[0].second;
    return request;
  }

  bool timedOut() const { return timedOut_; }

 private:
  // `count` is the size that `into` is to reach, not the number of bytes to add. False leaves
  // whatever had arrived in `into`, and callers give up on the message.
  bool read(std::string &into, std::size_t count) {
    while (into.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        timedOut_ = true;
        return false;
      }
      pollfd fds[2] = {{connection_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // The wait is cut into slices of at most 100 ms. After a slice or an interrupting signal
      // with nothing ready, revents is still zero and the loop goes back to check the deadline.
      int ready = poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 100)));
      if (ready < 0 && errno != EINTR) return false;
      // The stop pipe is looked at before the connection, so a client that keeps sending cannot
      // hold up the destructor.
      if (fds[1].revents) return false;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      // Asking for no more than is missing leaves the start of the next request unread.
      std::size_t want = std::min(sizeof buffer, count - into.size());
      ssize_t n = recv(connection_, buffer, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  int connection_;
  int stopFd_;
  Clock::time_point deadline_;
  bool timedOut_ = false;
};

}  // namespace

// The order matters: the port is known only after bind and getsockname, fillBacklog needs the port
// and a listening socket, and the thread starts last because it uses all of them.
FakeDirectory::FakeDirectory(FakeScript script) : script_(std::move(script)) {
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port, chosen by the kernel
  socklen_t size = sizeof address;
  int backlog = script_.behaviour == Behaviour::NeverAccept ? 0 : 16;
  if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      listen(listener_, backlog) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  if (script_.behaviour == Behaviour::NeverAccept) fillBacklog();
  // The thread holds `this`, so the object has to stay at its address until the destructor has
  // joined it.
  thread_ = std::thread([this] { serve(); });
}

// The byte is never read back, so the pipe stays readable and each poll on it, in whichever loop
// the thread is, reports the stop. The join comes before the closes because the thread still uses
// these descriptors.
FakeDirectory::~FakeDirectory() {
  char stop = 1;
  (void)!write(stopPipe_[1], &stop, 1);
  if (thread_.joinable()) thread_.join();
  for (int filler : fillers_) close(filler);
  // serve() may have closed the listener and set it to -1. Reading it here is sound because the
  // thread has ended.
  if (listener_ >= 0) close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

// With backlog 0 the kernel queues one finished handshake and then drops further SYNs, so
// a client's connect() waits as it would for a host that does not answer.
void FakeDirectory::fillBacklog() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  for (int attempt = 0; attempt < 8; ++attempt) {
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0) break;
    // Kept open until the destructor, since a filler that closed would no longer stand for a
    // waiting client.
    fillers_.push_back(filler);
    if (connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) continue;
    pollfd fd{filler, POLLOUT, 0};
    // poll runs only for a handshake still in progress. A result of 0 means that 300 ms passed
    // without an answer, so the queue is full; otherwise this filler was settled and the next one
    // is tried.
    if (errno != EINPROGRESS || poll(&fd, 1, 300) == 0) return;  // this one hangs: full
  }
}

void FakeDirectory::serve() {
  if (script_.behaviour == Behaviour::NeverAccept) {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    // Zero means that the watchdog's time passed without a stop. A stop makes poll return 1 and
    // skips the block.
    if (poll(&stop, 1, static_cast<int>(script_.watchdog.count())) == 0) {
      watchdogFired_ = true;
      close(listener_);  // the client's next SYN meets a closed port
      // Tells the destructor not to close a number that may belong to another descriptor by then.
      listener_ = -1;
      poll(&stop, 1, -1);
    }
    return;
  }
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++accepted_;
    // The connection is served to its end before the next accept, so further clients wait in the
    // backlog. serveConnection never closes it: the close below does that on every path, and also
    // carries out a reset that was asked for.
    serveConnection(connection);
    close(connection);
    ++closed_;
  }
}

// Whatever arrives is read and never answered, be it LDAP or a TLS handshake's first
// message, until the client goes or the watchdog lets it go.
void FakeDirectory::hang(int connection) {
  // Arriving data does not extend the deadline. Draining it keeps the client's own sends from
  // blocking and lets recv report the client's close as 0.
  const Clock::time_point deadline = Clock::now() + script_.watchdog;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      watchdogFired_ = true;
      return;
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return;  // the client went
  }
}

// Whatever the client sends next (an abandon, an unbind) or its close ends the stream: it
// has had enough. A client that neither reads on nor goes is let go by the watchdog.
void FakeDirectory::sendEndlessEntries(int connection, int messageId) {
  const Clock::time_point deadline = Clock::now() + script_.watchdog;
  // Encoded once and sent again and again under the same message id, so the client sees one search
  // that goes on.
  const std::string bytes =
      encodeSearchEntry(messageId, script_.entries.empty() ? bulkyEntry() : script_.entries[0]);
  for (;;) {
    if (Clock::now() >= deadline) {
      watchdogFired_ = true;
      return;
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // This poll is also the pause between entries: it lasts dripInterval unless the client sends
    // something or the server stops.
    if (poll(fds, 2, static_cast<int>(script_.dripInterval.count())) < 0 && errno != EINTR) return;
    if (fds[0].revents || fds[1].revents) return;
    // Each entry goes whole, however slowly the client reads.
    for (std::size_t sent = 0; sent < bytes.size();) {
      if (Clock::now() >= deadline) {
        watchdogFired_ = true;
        return;
      }
      // Waiting in 100 ms slices until the socket takes more lets the deadline and the stop pipe
      // be checked while a client isn't reading.
      pollfd out[2] = {{connection, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(out, 2, 100) < 0 && errno != EINTR) return;
      if (out[1].revents || (out[0].revents & (POLLERR | POLLHUP))) return;
      if (!(out[0].revents & POLLOUT)) continue;
      // MSG_DONTWAIT keeps a full socket buffer from blocking the thread past the deadline, which
      // sendAll could do.
      ssize_t n =
          send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    // Counted only once the entry's last byte has been handed to the kernel.
    ++entriesSent_;
  }
}

// A TLS record header (handshake, TLS 1.2, 16 KiB), then its body a byte at a time: the
// client's handshake never gets a whole record to work on.
void FakeDirectory::dripHandshake(int connection) {
  const Clock::time_point deadline = Clock::now() + script_.watchdog;
  // The length bytes 40 00 announce 16384 bytes of body, and the sixth byte is the first of them.
  // The explicit size of 6 is needed because the literal holds a zero byte, at which the string
  // would otherwise end.
  const std::string header("\x16\x03\x03\x40\x00\x02", 6);
  if (!sendAll(connection, header)) return;
  for (;;) {
    if (Clock::now() >= deadline) {
      watchdogFired_ = true;
      return;
    }
    pollfd fds[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(script_.dripInterval.count())) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    // The client's bytes are read and dropped, and the loop then waits afresh, so a drip byte goes
    // out only after a quiet dripInterval.
    if (fds[0].revents) {
      char buffer[4096];
      ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return;  // the client went
      continue;
    }
    if (!sendAll(connection, std::string(1, '\0'))) return;
  }
}

// A first search gets every entry with each long attribute's first range; a follow-up (a
// search that asks for an open range) gets the entry at its base with the next range alone.
bool FakeDirectory::answerInRanges(int connection, int messageId, const std::string &search) {
  const std::size_t step = static_cast<std::size_t>(script_.rangeStep);
  AskedFor asked = searchRequestOf(search);
  std::string type;
  std::size_t low = 0;
  // Only a request for exactly one attribute, with an open range, is a follow-up. With five values
  // and a step of 2, a first search gets "0-1", a request for "2-*" gets "2-3", and one for "4-*"
  // gets "4-*", which ends the series.
  const bool followUp = asked.attributes.size() == 1 && openRange(asked.attributes[0], &type, &low);
  for (const FakeEntry &entry : script_.entries) {
    // The DN is compared byte for byte, so the client must send it back just as it was given.
    if (followUp && entry.dn != asked.base) continue;
    FakeEntry sent{entry.dn, {}};
    for (const FakeAttribute &attribute : entry.attributes) {
      if (followUp) {
        if (sameType(attribute.type, type))
          sent.attributes.push_back(
              valueRange(attribute, script_.repeatFirstRange ? 0 : low, step));
      } else if (attribute.values.size() > step) {
        // firstRangeLow can make the first range start somewhere other than 0. An attribute with
        // no more than `step` values goes out whole under its plain name below.
        sent.attributes.push_back(valueRange(attribute, script_.firstRangeLow, step));
      } else {
        sent.attributes.push_back(attribute);
      }
    }
    if (!sendAll(connection, encodeSearchEntry(messageId, sent))) return false;
    ++entriesSent_;
  }
  // Sent even when no entry matched the base. The result tells serveConnection whether to read
  // another request.
  return sendAll(connection, encodeSearchDone(messageId, script_.searchResult));
}

// Everything of a message with one entry whose one value of `valueBytes` follows it: the
// headers, from the outermost in, with the lengths of what they hold.
std::string hugeEntryPrefix(int messageId, unsigned long long valueBytes) {
  // The prefix grows from the innermost header outwards. Each wrap adds the siblings that come
  // before, then a header that counts the prefix and the value still to come. For 200 bytes the
  // string header is 04 81 c8, so the set holds 3 + 200 and becomes 31 81 cb. This works because
  // the value is last at every level.
  std::string prefix = tlvHeader(TAG_OCTET_STRING, valueBytes);
  auto wrap = [&](unsigned char tag, const std::string &before) {
    prefix = before + prefix;
    prefix = tlvHeader(tag, prefix.size() + valueBytes) + prefix;
  };
  wrap(TAG_SET, "");
  wrap(TAG_SEQUENCE, tlv(TAG_OCTET_STRING, "description"));
  wrap(TAG_SEQUENCE, "");
  wrap(OP_SEARCH_ENTRY, tlv(TAG_OCTET_STRING, "uid=huge,dc=example,dc=com"));
  wrap(TAG_SEQUENCE, integer(TAG_INTEGER, messageId));
  return prefix;
}

void FakeDirectory::sendHugeValue(int connection, int messageId) {
  if (!sendAll(connection, hugeEntryPrefix(messageId, script_.hugeValueBytes))) return;
  // One 1 MiB chunk is reused, so the announced size costs the server no matching memory. 2.5 MiB
  // goes out as two full chunks and a half.
  const std::string chunk(1 << 20, 'x');
  for (unsigned long long left = script_.hugeValueBytes; left > 0;) {
    std::size_t now = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    if (!sendAll(connection, chunk.substr(0, now))) return;  // the client went
    left -= now;
  }
  // Goes out only after exactly the announced number of bytes; any sooner and the client would
  // take it for part of the value.
  sendAll(connection, encodeSearchDone(messageId, 0));
}

void FakeDirectory::serveConnection(int connection) {
  // These three behaviours act before anything is read, so they work the same whether the client
  // opens with LDAP or with TLS.
  if (script_.behaviour == Behaviour::AcceptAndHang) return hang(connection);
  if (script_.behaviour == Behaviour::DripHandshake) return dripHandshake(connection);
  if (script_.behaviour == Behaviour::ResetAtConnect) return resetConnection(connection);

  // One reader serves the whole conversation, so the watchdog covers all of it from here on.
  RequestReader reader(connection, stopPipe_[0], Clock::now() + script_.watchdog);
  std::optional<Request> bind = reader.next();
  // A StartTLS request is refused: this server speaks no TLS.
  while (bind && bind->operation == OP_EXTENDED_REQUEST) {
    std::string refusal =
        message(bind->id, tlv(OP_EXTENDED_RESPONSE, ldapResult(script_.extendedResult)));
    if (!sendAll(connection, refusal)) return;
    bind = reader.next();
  }
  if (!bind || bind->operation != OP_BIND_REQUEST) return;
  ++bindsReceived_;
  if (script_.behaviour == Behaviour::ResetAtBind) return resetConnection(connection);

  // The scripted bind result applies to Answer alone. The other behaviours accept the bind, as
  // what they test comes later.
  int bindResult = script_.behaviour == Behaviour::Answer ? script_.bindResult : 0;
  if (!sendAll(connection, encodeBindResponse(bind->id, bindResult))) return;
  if (script_.behaviour == Behaviour::CloseAfterBind) return;

  std::optional<Request> search = reader.next();
  if (!search || search->operation == OP_UNBIND_REQUEST) return;
  if (search->operation == OP_SEARCH_REQUEST) ++searchesReceived_;
  if (script_.behaviour == Behaviour::Answer && script_.rangeStep > 0) {
    // Goes on until an unbind, a close, a failed send or the watchdog. The search just read is
    // counted inside the loop because the first one was counted above.
    while (search && search->operation == OP_SEARCH_REQUEST &&
           answerInRanges(connection, search->id, search->body)) {
      search = reader.next();
      if (search && search->operation == OP_SEARCH_REQUEST) ++searchesReceived_;
    }
    return;
  }
  if (script_.behaviour == Behaviour::Pages) {
    for (unsigned page = 0; search && search->operation == OP_SEARCH_REQUEST; ++page) {
      // The cap reports through the same flag as the watchdog, so a test sees in either case that
      // the client did not stop by itself.
      if (page == MOST_PAGES_SERVED) {
        watchdogFired_ = true;
        return;
      }
      // With emptyPages 3, pages 0 to 2 are empty and carry the cookies "page 0" to "page 2"; page
      // 3 brings the entries and an empty cookie. A negative emptyPages never reaches the entries.
      // With repeatCookie every page has the entries and the same cookie, "again".
      const bool empty =
          !script_.repeatCookie && (script_.emptyPages < 0 || page < unsigned(script_.emptyPages));
      std::string answer;
      if (!empty)
        for (const FakeEntry &entry : script_.entries)
          answer += encodeSearchEntry(search->id, entry);
      const std::string cookie = script_.repeatCookie ? "again"
                                 : empty              ? "page " + std::to_string(page)
                                                      : "";
      if (!sendAll(connection, answer + encodePagedSearchDone(search->id, cookie))) return;
      if (cookie.empty()) break;
      search = reader.next();
      if (search && search->operation == OP_SEARCH_REQUEST) ++searchesReceived_;
    }
    // Reading on leaves it to the client to close first; later requests get no answer.
    while (reader.next()) {  // until the unbind and the client's close
    }
    return;
  }
  if (script_.behaviour == Behaviour::ResetAtSearch) return resetConnection(connection);
  if (script_.behaviour == Behaviour::HangAtSearch) return hang(connection);
  if (script_.behaviour == Behaviour::EndlessEntries)
    return sendEndlessEntries(connection, search->id);
  if (script_.behaviour == Behaviour::HugeValue) return sendHugeValue(connection, search->id);
  if (script_.behaviour == Behaviour::PlantAhead) {
    const FakeEntry planted{"uid=planted,dc=example,dc=com", {{"uid", {"planted"}}}};
    for (; search && search->operation != OP_UNBIND_REQUEST; search = reader.next()) {
      std::string answer;
      for (const FakeEntry &entry : script_.entries) answer += encodeSearchEntry(search->id, entry);
      // A search with id 2 gets its entries and its done message, then an entry already marked
      // with id 3. A client that numbers its next request 3 finds that entry waiting before the
      // server has seen the request.
      answer += encodeSearchDone(search->id, 0) + encodeSearchEntry(search->id + 1, planted);
      if (!sendAll(connection, answer)) return;
    }
    return;
  }

  std::vector<FakeEntry> entries = script_.entries;
  // For Answer an empty script means a search that finds nothing. The other behaviours that get
  // here need at least one entry, and front() below relies on it.
  if (entries.empty() && script_.behaviour != Behaviour::Answer) entries.push_back(bulkyEntry());
  if (script_.behaviour == Behaviour::ResetInEntry) {
    std::string bytes = encodeSearchEntry(search->id, entries.front());
    // Half of the encoded message is sent, so the client has read the outer length and is waiting
    // for the rest when the reset comes.
    sendAll(connection, bytes.substr(0, bytes.size() / 2));
    return resetConnection(connection);
  }
  for (std::size_t at = 0; at < entries.size(); ++at) {
    // The index is compared as a signed number, so a negative undecodableEntry matches no entry.
    const bool undecodable = static_cast<long>(at) == script_.undecodableEntry;
    if (!sendAll(connection, undecodable ? encodeUndecodableEntry(search->id, entries[at])
                                         : encodeSearchEntry(search->id, entries[at])))
      return;
  }
  if (script_.behaviour == Behaviour::ResetBeforeDone) return resetConnection(connection);

  if (!script_.references.empty() &&
      !sendAll(connection, encodeSearchReference(search->id, script_.references)))
    return;
  if (!sendAll(connection, encodeSearchDone(search->id, script_.searchResult, script_.referral)))
    return;
  // The connection is reset as soon as the search is finished, without waiting for the unbind, so
  // the client's next use of it meets the reset.
  if (script_.behaviour == Behaviour::ResetAtUnbind) return resetConnection(connection);
  if (script_.behaviour == Behaviour::CloseAfterSearch) return;
  while (reader.next()) {  // until the unbind and the client's close
  }
}

}  // namespace ostrel::testbed
