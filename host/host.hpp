// The stand-in broker's C++ API: message trees, nodes and terminals, log, faults, journal.
//
// The host's state is process-wide, as a broker's is: the C operations in host_interface.h
// and this API work on the same state, and both are safe to use from several threads. One
// message is changed by one thread at a time, as a broker hands a message to one flow
// thread; several threads may read it at once.
//
// How the C operations answer where the interface leaves it open:
// - an unknown handle (null, never issued, released, or of another kind) gives CCI_INV_HANDLE
//   and a null handle, 0 or an empty text; a null text or record argument gives CCI_FAILURE;
// - a name or value that does not fit the buffer arrives cut to fit, terminated, with
//   CCI_FAILURE; a buffer too small for the terminator (0 or 1 bytes) is not touched;
// - an element without a value reads as an empty text, with CCI_SUCCESS;
// - a new element (cniCreateElementAsLastChild) has no name, no value and type 0;
// - cniPropagate to an unattached terminal delivers nothing and succeeds; a receiver that
//   throws makes it fail with RC_EXCEPTION, the exception's text pending;
// - cciGetLastExceptionData leaves the pending exception pending; with none, the record is
//   zero and the code CCI_FAILURE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/host_interface.h"

namespace ostrel::host {

// An element type of the host's own, for an element that has both a name and a value
// (what a message parser makes of <Base>ou=people</Base>).
inline constexpr std::int32_t ELEMENT_TYPE_NAME_VALUE = ELEMENT_TYPE_NAME | ELEMENT_TYPE_VALUE;

// A message tree as a value: to build input messages and to inspect output messages.
struct Tree {
  std::u16string name;
  std::int32_t type = ELEMENT_TYPE_NAME;
  std::optional<std::u16string> value;  // the character value, when one was set
  std::vector<Tree> children;

  bool operator==(const Tree &) const = default;
};

// Readable text of a tree, one element per line, for test failure messages.
std::string describe(const Tree &tree);

// One code unit per byte (ISO 8859-1), as the module maps its narrow texts: how tests, the
// benchmarks and the fuzzers write the node's attribute values and message texts.
std::u16string widen(std::string_view narrow);

// ---- messages ------------------------------------------------------------------------

// Makes a message in a new message context, whose root element is a copy of `root`.
CciMessage *createMessage(const Tree &root);
// The message's root element as a value. Throws std::invalid_argument for an unknown handle.
Tree messageTree(CciMessage *message);
// Releases a message made by createMessage (or by the module, through cniCreateMessage).
// An unknown handle is ignored, so that this can serve as a deleter.
void deleteMessage(CciMessage *message);
// Messages that exist now, whoever made them: a test compares it before and after.
std::size_t liveMessageCount();

// Owns a message made by createMessage.
struct MessageDeleter {
  void operator()(CciMessage *message) const { deleteMessage(message); }
};
using OwnedMessage = std::unique_ptr<CciMessage, MessageDeleter>;

// ---- factories, classes, nodes, terminals --------------------------------------------

struct NodeClassRecord {
  CciFactory *factory = nullptr;
  std::u16string factoryName;
  std::u16string className;
  NodeClassFunctionTable *table = nullptr;  // as the module gave it, not a copy
};

std::vector<std::u16string> factoryNames();
std::vector<NodeClassRecord> nodeClasses();

// A node object: the host's handle of one node, given to the module's createNodeContext.
CciNode *createNodeObject(std::u16string name);

struct TerminalRecord {
  CciTerminal *handle = nullptr;
  CciNode *node = nullptr;
  std::u16string name;
  bool output = false;
};

// The node's terminals in the order the module created them.
std::vector<TerminalRecord> terminals(CciNode *node);
// The first terminal of that name and direction, or null.
CciTerminal *findTerminal(CciNode *node, std::u16string_view name, bool output);

// What a terminal's receiver gets: a deep copy of the propagated message.
struct Delivery {
  CciTerminal *terminal = nullptr;
  std::u16string terminalName;
  CciHostValue *first = nullptr;
  CciHostValue *second = nullptr;
  Tree message;
};
using Receiver = std::function<void(const Delivery &)>;
// A receiver that works on the propagated message itself, as the next node of a broker's flow
// does: no copy is made, and the message is valid only during the call. It may read the
// message with the interface operations or messageTree.
using InPlaceReceiver = std::function<void(CciTerminal *terminal, CciMessage *message,
                                           CciHostValue *first, CciHostValue *second)>;

// An attached terminal reports non-zero to cniIsTerminalAttached and hands every
// propagated message to its receiver, on the propagating thread. Both throw
// std::invalid_argument for an unknown terminal.
void attach(CciTerminal *terminal, Receiver receiver);
void attachInPlace(CciTerminal *terminal, InPlaceReceiver receiver);
void detach(CciTerminal *terminal);

// ---- log -------------------------------------------------------------------------------

struct LogEntry {
  int type = 0;
  std::string file;
  int line = 0;
  std::u16string messageKey;
  std::u16string messageSource;
  int messageNumber = 0;
  std::string text;

  bool operator==(const LogEntry &) const = default;
};

// One entry as the module handed it, for the call that hands it on alone: its texts are the
// caller's.
struct LogEntryView {
  int type;
  std::string_view file;
  int line;
  std::u16string_view messageKey;
  std::u16string_view messageSource;
  int messageNumber;
  std::string_view text;
};

// The entry, its texts copied.
LogEntry ownedEntry(const LogEntryView &entry);

std::vector<LogEntry> logEntries();
void clearLog();
// Also hands each entry, as it is written, to `sink` (on the writing thread, valid for that
// call alone); empty to stop. With `keep` false the entries go to the sink alone, and
// logEntries() does not grow: a batch that tells its entries through the sink takes no lock
// for them and copies none of their texts.
void setLogSink(std::function<void(const LogEntryView &)> sink, bool keep = true);

// ---- exceptions ----------------------------------------------------------------------

// What cciRethrowLastException raises: the exception pending on the calling thread.
struct HostException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void setPendingException(std::string what);  // on the calling thread
bool hasPendingException();                  // on the calling thread

// ---- operations, faults and the journal ----------------------------------------------

enum class Operation {
  CreateNodeFactory,
  DefineNodeClass,
  CreateInputTerminal,
  CreateOutputTerminal,
  RootElement,
  FirstChild,
  NextSibling,
  ElementName,
  ElementCharacterValue,
  GetMessageContext,
  CreateMessage,
  CopyElementTree,
  CreateElementAsLastChild,
  SetElementName,
  SetElementType,
  SetElementCharacterValue,
  WriteBuffer,
  IsTerminalAttached,
  Propagate,
  DeleteMessage,
  Log,
  GetLastExceptionData,
  RethrowLastException,
};
inline constexpr std::size_t OPERATION_COUNT = 23;

// The operation's C name, such as "cniCreateMessage".
std::string_view operationName(Operation operation);

// The nth call of `operation` from now on (1 = the next one) fails: it writes `code` to the
// return-code slot and gives what it gives on failure (a null handle, 0, an empty text).
// Calls from every thread count. cciRethrowLastException cannot return, so a fault there
// raises a HostException naming the code (or, for injectException, the given text).
// nth 0 and code 0 throw std::invalid_argument.
void injectFault(Operation operation, unsigned nth, int code);
// The same, but the call fails with RC_EXCEPTION and leaves `what` pending on its thread.
void injectException(Operation operation, unsigned nth, std::string what);
void clearFaults();

struct JournalEntry {
  Operation operation;
  const void *handle = nullptr;  // the call's first handle argument, if it has one
  std::u16string text;           // its name or value argument, if it has one (widened)
  int rc = 0;                    // what the call wrote to the return-code slot

  bool operator==(const JournalEntry &) const = default;
};

// The journal records every call while it is on (it is off at start and after reset).
void setJournaling(bool on);
std::vector<JournalEntry> journal();
void clearJournal();

// Back to a host with no classes, nodes, receivers, log, faults or journal. Messages that
// still exist stay valid (liveMessageCount keeps counting them).
void reset();

}  // namespace ostrel::host
