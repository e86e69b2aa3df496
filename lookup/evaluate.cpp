// The evaluation driver: one message in, one enriched copy out on "out" or "failure".
#include "lookup/evaluate.h"

#include <cstring>
#include <memory>

#include "lookup/directory_search.h"
#include "lookup/element_paths.h"
#include "lookup/result_tree.h"
#include "node/attribute_table.h"
#include "node/node_context.h"
#include "plugin/ostrel_node.h"
#include "text/secret_copy.h"
#include "text/text_conversion.h"

namespace ostrel {
namespace {

// Host buffers of 512 bytes: 255 code units and the terminator.
enum { HOST_BUFFER_UNITS = 256, HOST_BUFFER_BYTES = HOST_BUFFER_UNITS * 2 };

// The log entries' fixed line numbers, one per occasion.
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

// The narrow copies of the nine attributes, owned by one evaluation. The password's copy is
// wiped when released; the others hold nothing secret.
struct AttributeSnapshot {
  NarrowCopy texts[NODE_ATTRIBUTE_COUNT];
  SecretCopy password;
  bool complete = true;  // false when a copy could not be made for lack of memory

  const char *text(NodeAttribute index) const {
    return index == PASSWORD ? password.get() : texts[index].get();
  }
};

void writeLogEntry(int *rc, int logType, int line, const char *text) {
  cciLog(rc, logType, "Ostrel", line, u"", u"Quenvar2", 0, text, nullptr);
}

// The pending host exception goes back through the module untouched; whatever the
// evaluation holds is released by its owners as the exception leaves.
[[noreturn]] void handExceptionBack() { cciRethrowLastException(nullptr); }

void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot) {
  CciChar buffer[HOST_BUFFER_UNITS];
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    // An attribute the context lacks leaves the buffer untouched: it then reads as empty.
    buffer[0] = 0;
    getAttribute(context, NODE_ATTRIBUTE_NAMES[index], buffer, HOST_BUFFER_BYTES);
    buffer[HOST_BUFFER_UNITS - 1] = 0;
    if (index == PASSWORD) {
      snapshot.password.reset(toNarrowCopy(buffer));
      explicit_bzero(buffer, sizeof buffer);
    } else {
      snapshot.texts[index].reset(toNarrowCopy(buffer));
    }
    if (snapshot.text(static_cast<NodeAttribute>(index)) == nullptr) snapshot.complete = false;
  }
}

// The search base or the filter for this message: the value of the element that `path`
// names in the input message, or else the attribute's own copy. Null when a copy could not
// be made.
NarrowCopy chooseText(int *rc, CciMessage *input, const char *path, NarrowCopy attributeCopy) {
  bool copyFailed = false;
  CciElement *element = findElementByPath(rc, cniRootElement(rc, input), path, &copyFailed);
  if (copyFailed) return nullptr;
  if (element == nullptr) return attributeCopy;

  // The host terminates the value within the buffer; the last unit is forced all the same,
  // so that a failed or misbehaving call can never make the copy read past it.
  CciChar value[HOST_BUFFER_UNITS];
  value[0] = 0;
  cniElementCharacterValue(rc, element, value, HOST_BUFFER_BYTES);
  value[HOST_BUFFER_UNITS - 1] = 0;
  attributeCopy.reset();
  return NarrowCopy(toNarrowCopy(value));
}

// Propagation to an attached terminal and the log entry on its outcome.
void propagate(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
               CciMessage *output) {
  cniPropagate(rc, terminal, first, second, output);
  if (*rc == 0) {
    writeLogEntry(rc, LOG_TYPE_INFORMATION, LINE_MESSAGE_PROPAGATED, "Message propagated");
  } else if (*rc == RC_EXCEPTION) {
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

  AttributeSnapshot snapshot;
  takeSnapshot(context, snapshot);

  // Without every copy there is nothing sound to search with: the directory is not asked
  // and the message goes to "failure".
  bool outOfMemory = !snapshot.complete;
  NarrowCopy searchBase;
  NarrowCopy filter;
  if (!outOfMemory) {
    searchBase = chooseText(&rc, message, snapshot.text(SEARCHBASE_ELEMENT),
                            std::move(snapshot.texts[SEARCHBASE]));
    filter =
        chooseText(&rc, message, snapshot.text(FILTER_ELEMENT), std::move(snapshot.texts[FILTER]));
    outOfMemory = searchBase == nullptr || filter == nullptr;
  }

  DirectoryState directory;
  if (outOfMemory) {
    directory.failed = true;
  } else {
    directory = searchDirectory(snapshot.text(SERVER), snapshot.text(PORT), snapshot.text(BIND_DN),
                                snapshot.text(PASSWORD), searchBase.get(), filter.get());
  }

  CciElement *inputRoot = cniRootElement(&rc, message);
  CciMessageContext *messageContext = cniGetMessageContext(&rc, message);
  OutputMessage output(cniCreateMessage(&rc, messageContext));
  if (!checkPoint(&rc, LINE_MESSAGE_NOT_CREATED)) return;
  CciElement *outputRoot = cniRootElement(&rc, output.get());
  if (!checkPoint(&rc, LINE_NO_OUTPUT_ROOT)) return;
  cniCopyElementTree(&rc, inputRoot, outputRoot);
  if (!checkPoint(&rc, LINE_TREE_NOT_COPIED)) return;

  // A results element that cannot be had, or results that cannot be copied whole, make the
  // outcome a failure: the message must not leave on "out" without its entries.
  if (snapshot.text(SEARCH_RESULTS_ROOT) != nullptr) {
    CciElement *resultsElement =
        createElementPath(&rc, outputRoot, snapshot.text(SEARCH_RESULTS_ROOT));
    if (!directory.failed) {
      directory.failed =
          resultsElement == nullptr || !appendSearchResults(&rc, directory.connection.get(),
                                                            directory.result.get(), resultsElement);
    }
  }
  closeDirectoryConnection(directory);

  cniWriteBuffer(&rc, output.get());
  CciTerminal *terminal =
      getOutputTerminalHandle(static_cast<NodeContext *>(context),
                              directory.failed ? FAILURE_TERMINAL_NAME : OUT_TERMINAL_NAME);
  snapshot = AttributeSnapshot();
  searchBase.reset();
  filter.reset();

  route(&rc, terminal, first, second, output.get());
}

}  // namespace ostrel
