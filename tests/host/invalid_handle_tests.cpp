// Every operation given a null, never issued, released or wrongly typed handle: a failure
// code and an empty result, never a crash; a null return-code slot is left alone.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host_test_support.hpp"

namespace ostrel::host::testing {
namespace {

// Runs a table of operations against handles that are wrong in different ways and expects
// CCI_INV_HANDLE with an empty result from each pairing. calls() lists the operations with the
// kind of handle they take, and badHandles() supplies the bad values for that kind. SetUp first
// issues and releases a handle of every kind, then creates the live message and terminal that fill
// the other arguments. Those live objects must be unchanged at the end. A second test does the
// same for null texts and records, which give CCI_FAILURE.
enum class Kind { Factory, Node, Terminal, Context, Message, Element };

// One operation called with `bad` in its handle position; true when its result is empty.
struct Call {
  const char *operation;
  Kind kind;
  // `rc` may be null, as the test makes each call once with a slot and once without.
  std::function<bool(int *rc, void *bad)> call;
};

// A real table, so that the factory handle is the only thing wrong in the call that uses it.
NodeClassFunctionTable emptyTable{};
CciHostValue *const NO_VALUE = nullptr;

// `message` and `terminal` must be live: they fill the positions not under test, so a failure can
// only come from `bad`.
std::vector<Call> calls(CciMessage *message, CciTerminal *terminal) {
  auto element = [message] { return cniRootElement(nullptr, message); };
  // Shared by the two calls that read text. The buffer starts with x, so a zero in front proves
  // that the host wrote an empty string, and the count must be 0 as well. The size passed is in
  // bytes, 16 for the 8 units.
  auto nameInto = [](auto read, int *rc, void *bad) {
    CciChar buffer[8] = {u'x', u'x'};
    int units = read(rc, static_cast<CciElement *>(bad), buffer, int(sizeof buffer));
    return units == 0 && buffer[0] == 0;
  };
  return {
      {"cniDefineNodeClass", Kind::Factory,
       [](int *rc, void *bad) {
         cniDefineNodeClass(rc, static_cast<CciFactory *>(bad), u"C", &emptyTable);
         return nodeClasses().empty();
       }},
      {"cniCreateInputTerminal", Kind::Node,
       [](int *rc, void *bad) {
         return !cniCreateInputTerminal(rc, static_cast<CciNode *>(bad), u"in");
       }},
      {"cniCreateOutputTerminal", Kind::Node,
       [](int *rc, void *bad) {
         return !cniCreateOutputTerminal(rc, static_cast<CciNode *>(bad), u"out");
       }},
      {"cniRootElement", Kind::Message,
       [](int *rc, void *bad) { return !cniRootElement(rc, static_cast<CciMessage *>(bad)); }},
      {"cniFirstChild", Kind::Element,
       [](int *rc, void *bad) { return !cniFirstChild(rc, static_cast<CciElement *>(bad)); }},
      {"cniNextSibling", Kind::Element,
       [](int *rc, void *bad) { return !cniNextSibling(rc, static_cast<CciElement *>(bad)); }},
      {"cniElementName", Kind::Element,
       [nameInto](int *rc, void *bad) { return nameInto(cniElementName, rc, bad); }},
      {"cniElementCharacterValue", Kind::Element,
       [nameInto](int *rc, void *bad) { return nameInto(cniElementCharacterValue, rc, bad); }},
      {"cniGetMessageContext", Kind::Message,
       [](int *rc, void *bad) {
         return !cniGetMessageContext(rc, static_cast<CciMessage *>(bad));
       }},
      {"cniCreateMessage", Kind::Context,
       [](int *rc, void *bad) {
         return !cniCreateMessage(rc, static_cast<CciMessageContext *>(bad));
       }},
      {"cniCopyElementTree as source", Kind::Element,
       [element](int *rc, void *bad) {
         cniCopyElementTree(rc, static_cast<CciElement *>(bad), element());
         // The live root starts without children, so any child found here would have come from the
         // bad source.
         return !cniFirstChild(nullptr, element());
       }},
      {"cniCopyElementTree as target", Kind::Element,
       [element](int *rc, void *bad) {
         cniCopyElementTree(rc, element(), static_cast<CciElement *>(bad));
         // Nothing comes back from this call, so true only lets the loop go on; the return code
         // and the final comparison of the tree do the checking. The other void operations below
         // do likewise.
         return true;
       }},
      {"cniCreateElementAsLastChild", Kind::Element,
       [](int *rc, void *bad) {
         return !cniCreateElementAsLastChild(rc, static_cast<CciElement *>(bad));
       }},
      {"cniSetElementName", Kind::Element,
       [](int *rc, void *bad) {
         cniSetElementName(rc, static_cast<CciElement *>(bad), u"n");
         return true;
       }},
      {"cniSetElementType", Kind::Element,
       [](int *rc, void *bad) {
         cniSetElementType(rc, static_cast<CciElement *>(bad), ELEMENT_TYPE_NAME);
         return true;
       }},
      {"cniSetElementCharacterValue", Kind::Element,
       [](int *rc, void *bad) {
         cniSetElementCharacterValue(rc, static_cast<CciElement *>(bad), u"v", 1);
         return true;
       }},
      {"cniWriteBuffer", Kind::Message,
       [](int *rc, void *bad) {
         cniWriteBuffer(rc, static_cast<CciMessage *>(bad));
         return true;
       }},
      {"cniIsTerminalAttached", Kind::Terminal,
       [](int *rc, void *bad) {
         return cniIsTerminalAttached(rc, static_cast<CciTerminal *>(bad)) == 0;
       }},
      {"cniPropagate, terminal", Kind::Terminal,
       [message](int *rc, void *bad) {
         return cniPropagate(rc, static_cast<CciTerminal *>(bad), NO_VALUE, NO_VALUE, message) == 0;
       }},
      {"cniPropagate, message", Kind::Message,
       [terminal](int *rc, void *bad) {
         // The terminal is live and has a receiver, so a wrongly accepted message would show in
         // the delivery count as well.
         return cniPropagate(rc, terminal, NO_VALUE, NO_VALUE, static_cast<CciMessage *>(bad)) == 0;
       }},
      {"cniDeleteMessage", Kind::Message,
       [](int *rc, void *bad) {
         cniDeleteMessage(rc, static_cast<CciMessage *>(bad));
         return true;
       }},
  };
}

class InvalidHandleTest : public HostTest {
 protected:
  // The order matters: the old handles are issued, recorded and released before the live objects
  // are made, because the reset in between would also retire a live terminal.
  void SetUp() override {
    HostTest::SetUp();
    // Handles of every kind that were issued once and are released now.
    CciFactory *oldFactory = cniCreateNodeFactory(nullptr, u"F");
    CciNode *oldNode = createNodeObject(u"old");
    CciTerminal *oldTerminal = cniCreateInputTerminal(nullptr, oldNode, u"in");
    CciMessage *oldMessage = createMessage(element(u"Old", {element(u"Child")}));
    // Filled while the old message is still alive, since its context and child can only be looked
    // up through it.
    released_ = {
        {Kind::Factory, oldFactory},   {Kind::Node, oldNode},
        {Kind::Terminal, oldTerminal}, {Kind::Context, cniGetMessageContext(nullptr, oldMessage)},
        {Kind::Message, oldMessage},   {Kind::Element, cniFirstChild(nullptr, rootOf(oldMessage))}};
    // A message outlives reset(), so it needs its own release; the reset then retires the factory,
    // node and terminal.
    deleteMessage(oldMessage);
    reset();

    message_.reset(createMessage(element(u"Root")));
    terminal_ = cniCreateOutputTerminal(nullptr, createNodeObject(u"node"), u"out");
    // Counts deliveries so that the test can show that no bad propagate got through.
    attach(terminal_, [this](const Delivery &) { ++deliveries_; });
  }

  // Null, an address the host never issued, a released handle of the kind, and a live
  // handle of another kind.
  std::vector<std::pair<std::string, void *>> badHandles(Kind kind) {
    // The live message stands in as the wrong kind for everything except message positions, which
    // get its root element instead.
    void *wrongKind = kind == Kind::Message ? static_cast<void *>(rootOf(message_.get()))
                                            : static_cast<void *>(message_.get());
    std::vector<std::pair<std::string, void *>> bad{{"null", nullptr},
                                                    {"never issued", &notAHandle_},
                                                    {"released", released_.at(kind)},
                                                    {"of another kind", wrongKind}};
    // Elements are numbered within their message: the number after the last one is no
    // element's, though its neighbours are live.
    if (kind == Kind::Element) {
      // The live message holds just its root, so the next number up belongs to no element.
      auto root = reinterpret_cast<std::uintptr_t>(rootOf(message_.get()));
      bad.emplace_back("beside a live one", reinterpret_cast<void *>(root + 1));
    }
    return bad;
  }

  // Destroyed before the base fixture's destructor runs, which is where leftover messages are
  // counted.
  OwnedMessage message_;
  CciTerminal *terminal_ = nullptr;
  int deliveries_ = 0;
  // Only its address is used, as a pointer that is valid memory but no handle.
  int notAHandle_ = 0;
  std::map<Kind, void *> released_;
};

TEST_F(InvalidHandleTest, EveryOperationReportsAnInvalidHandleAndGivesNothing) {
  for (const Call &call : calls(message_.get(), terminal_)) {
    // Four bad handles for an operation, five where it takes an element.
    for (const auto &[label, bad] : badHandles(call.kind)) {
      SCOPED_TRACE(std::string(call.operation) + " with a handle " + label);
      int rc = -7;
      EXPECT_TRUE(call.call(&rc, bad));
      EXPECT_EQ(rc, CCI_INV_HANDLE);
      // Repeated without a slot: the result must be just as empty, and the missing slot must not
      // be written to.
      EXPECT_TRUE(call.call(nullptr, bad));
    }
  }
  EXPECT_EQ(deliveries_, 0);
  EXPECT_EQ(messageTree(message_.get()), element(u"Root"));
}

// The handles are valid here and the text or record is null, so the code is CCI_FAILURE and not
// CCI_INV_HANDLE.
TEST_F(InvalidHandleTest, NullTextsAndRecordsAreFailuresToo) {
  CciElement *root = rootOf(message_.get());
  struct Case {
    const char *operation;
    std::function<void(int *)> call;
  } cases[] = {
      {"cniCreateNodeFactory",
       [](int *rc) { EXPECT_EQ(cniCreateNodeFactory(rc, nullptr), nullptr); }},
      {"cniDefineNodeClass",
       [](int *rc) {
         // The inner call gets no slot, so `rc` can only hold the result of cniDefineNodeClass.
         cniDefineNodeClass(rc, cniCreateNodeFactory(nullptr, u"F"), nullptr, nullptr);
       }},
      {"cniCreateOutputTerminal",
       [](int *rc) {
         EXPECT_EQ(cniCreateOutputTerminal(rc, createNodeObject(u"n"), nullptr), nullptr);
       }},
      {"cniSetElementName", [root](int *rc) { cniSetElementName(rc, root, nullptr); }},
      {"cniGetLastExceptionData", [](int *rc) { cciGetLastExceptionData(rc, nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operation);
    int rc = -7;
    c.call(&rc);
    EXPECT_EQ(rc, CCI_FAILURE);
    c.call(nullptr);
  }
  // Neither the refused class definitions nor the refused name may have left a trace.
  EXPECT_TRUE(nodeClasses().empty());
  EXPECT_EQ(messageTree(message_.get()), element(u"Root"));
}

}  // namespace
}  // namespace ostrel::host::testing
