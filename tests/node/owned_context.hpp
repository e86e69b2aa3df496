// Test-only owner of a node context: the module never releases one, a test does.
#pragma once

#include <cstdlib>
#include <memory>

#include "node/attribute_table.h"
#include "node/node_context.h"

namespace ostrel::testing_support {

// Frees what createNodeContext and the insert operations allocated: each entry, each value
// buffer and the context, so that the leak checker sees a test leave nothing behind.
struct ReleaseNodeContext {
  void operator()(NodeContext *context) const noexcept {
    for (AttributeTableEntry *entry = context->attributeHead; entry != nullptr;) {
      AttributeTableEntry *next = entry->next;
      std::free(entry->value);
      std::free(entry);
      entry = next;
    }
    for (TerminalListEntry *list : {context->inputTerminalHead, context->outputTerminalHead}) {
      while (list != nullptr) {
        TerminalListEntry *next = list->next;
        std::free(list);
        list = next;
      }
    }
    std::free(context);
  }
};
using OwnedContext = std::unique_ptr<NodeContext, ReleaseNodeContext>;

inline OwnedContext makeNodeContext(const CciChar *className, CciNode *nodeObject,
                                    CciFactory *ignored = nullptr) {
  return OwnedContext(
      static_cast<NodeContext *>(createNodeContext(ignored, className, nodeObject)));
}

}  // namespace ostrel::testing_support
