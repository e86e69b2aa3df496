// A tiny node module for the loader tests: one class, "TestNode", whose operations do just
// enough for the host's side of each slot to be seen.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/host_interface.h"

namespace {

// Counts the terminator, so a stored colour has at most 63 units of text.
constexpr std::size_t COLOUR_UNITS = 64;

// Passed to the host as an opaque CciContext pointer, which the attribute and evaluate functions
// cast back.
struct TestContext {
  CciNode *nodeObject;
  CciTerminal *out;
  std::array<CciChar, COLOUR_UNITS> colour;
};

const CciChar *const ATTRIBUTE_NAMES[] = {u"Colour", u"Unterminated"};

// At namespace scope, so that the address given to cniDefineNodeClass stays valid after the export
// has returned.
NodeClassFunctionTable table;
// Released when the module is: the host never hands a context back for release.
std::vector<std::unique_ptr<TestContext>> contexts;

// The loop stops at the first difference or at the end of left, and the texts are equal only if
// both units there are the terminator. "Colour" against "Colours" stops at 0 against 's', so they
// differ.
bool sameText(const CciChar *left, const CciChar *right) {
  while (*left && *left == *right) ++left, ++right;
  return *left == *right;
}

CciContext *createTestContext(CciFactory *, const CciChar *className, CciNode *nodeObject) {
  if (!sameText(className, u"TestNode")) return nullptr;
  auto context = std::make_unique<TestContext>();
  context->nodeObject = nodeObject;
  context->colour = {};
  cniCreateInputTerminal(nullptr, nodeObject, u"in");
  context->out = cniCreateOutputTerminal(nullptr, nodeObject, u"out");
  // The vector may move its pointers as it grows, but the contexts themselves stay in place, so
  // the raw pointer returned remains valid.
  contexts.push_back(std::move(context));
  return contexts.back().get();
}

int getTestAttributeName(CciContext *, int32_t index, CciChar *buffer) {
  // A nonzero result tells the caller that there is no attribute at this index.
  if (index < 0 || index >= 2) return 1;
  const CciChar *name = ATTRIBUTE_NAMES[index];
  std::size_t units = 0;
  while (name[units]) ++units;
  std::memcpy(buffer, name, (units + 1) * sizeof(CciChar));
  return 0;
}

int setTestAttribute(CciContext *context, const CciChar *name, const CciChar *value) {
  if (!sameText(name, u"Colour")) return 1;
  auto &colour = static_cast<TestContext *>(context)->colour;
  std::size_t units = 0;
  // Stops at index 63 at the latest, which leaves room for the terminator: of a 100-unit value the
  // first 63 are kept.
  for (; units + 1 < COLOUR_UNITS && value[units]; ++units) colour[units] = value[units];
  colour[units] = 0;
  return 0;
}

// "Unterminated" fills all `length` bytes it is given and writes no terminator.
int getTestAttribute(CciContext *context, const CciChar *name, CciChar *buffer, int32_t length) {
  if (sameText(name, u"Unterminated")) {
    // The length is in bytes, hence the halving: the 4096 units that the loader test expects come
    // from a length of 8192.
    for (int32_t unit = 0; unit < length / 2; ++unit) buffer[unit] = u'u';
    return 0;
  }
  if (!sameText(name, u"Colour")) return 1;
  // Copies the whole array, 64 units or 128 bytes with the terminator, or less if the buffer is
  // shorter.
  std::memcpy(buffer, static_cast<TestContext *>(context)->colour.data(),
              std::min<std::size_t>(std::size_t(length), sizeof(TestContext::colour)));
  return 0;
}

void evaluateTest(CciContext *context, CciHostValue *first, CciHostValue *second,
                  CciMessage *message) {
  CciTerminal *out = static_cast<TestContext *>(context)->out;
  int rc = 0;
  if (cniIsTerminalAttached(&rc, out)) cniPropagate(&rc, out, first, second, message);
  // A receiver's exception stays pending in the host after cniPropagate returns, so it must be
  // raised again here to reach the caller of evaluate.
  if (rc == RC_EXCEPTION) cciRethrowLastException(nullptr);
}

}  // namespace

// C linkage keeps the name unmangled for lookup by symbol, and default visibility keeps it
// exported even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) CciFactory *qvnGetMessageflowNodeFactory() {
  int rc = 0;
  CciFactory *factory = cniCreateNodeFactory(&rc, u"TestFactory");
  if (!factory) {
    // Only a pending exception is raised again; after any other failure the caller gets null.
    if (rc == RC_EXCEPTION) cciRethrowLastException(&rc);
    return nullptr;
  }
  // Filled by position, so the entries must follow the order of the struct's slots; the second is
  // left null.
  table = NodeClassFunctionTable{createTestContext, nullptr,          getTestAttributeName,
                                 setTestAttribute,  getTestAttribute, evaluateTest};
  cniDefineNodeClass(&rc, factory, u"TestNode", &table);
  return factory;
}
