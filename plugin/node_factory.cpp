// Registration: the factory "OstrelNodeFactory" and the node class "OstrelNode".
#include "plugin/node_factory.h"

#include <cstring>

#include "lookup/evaluate.h"
#include "node/attribute_table.h"
#include "node/node_context.h"
#include "plugin/ostrel_node.h"

namespace ostrel {
namespace {

// The class's operations, slot by slot, as the host numbers them.
constexpr NodeClassFunctionTable NODE_CLASS_OPERATIONS = {
    createNodeContext,  // 1: a context per node of the class
    nullptr,            // 2: contexts are never released
    getAttributeName,   // 3: attribute names by index
    setAttribute,       // 4: store a configured value
    getAttribute,       // 5: read a value back
    evaluate,           // 6: one message
};

// The table handed to the host. The host keeps its address for as long as the module is
// loaded, so it lives in static storage; it is the only global state the module writes.
NodeClassFunctionTable nodeClassFunctionTable;

}  // namespace
}  // namespace ostrel

extern "C" CciFactory *qvnGetMessageflowNodeFactory(void) {
  int rc = 0;
  CciFactory *factory = cniCreateNodeFactory(&rc, ostrel::NODE_FACTORY_NAME);
  if (factory == nullptr) {
    if (rc == RC_EXCEPTION) {
      CciExceptionData exceptionData;
      std::memset(&exceptionData, 0, sizeof exceptionData);
      cciGetLastExceptionData(&rc, &exceptionData);
      cciRethrowLastException(&rc);
    }
    return nullptr;
  }

  // Cleared and refilled on every call that gets a factory, complete before the host sees it.
  ostrel::nodeClassFunctionTable = ostrel::NODE_CLASS_OPERATIONS;
  cniDefineNodeClass(&rc, factory, ostrel::NODE_CLASS_NAME, &ostrel::nodeClassFunctionTable);
  return factory;
}
