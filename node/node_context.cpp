// The node context of each node, and its input and output terminal lists.
#include "node/node_context.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "node/attribute_table.h"
#include "plugin/ostrel_node.h"
#include "text/free_deleter.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

using OwnedTerminalEntry = std::unique_ptr<TerminalListEntry, FreeDeleter>;

TerminalListEntry *insertTerminalListEntry(NodeContext *context, const CciChar *name, bool output) {
  OwnedTerminalEntry entry(
      static_cast<TerminalListEntry *>(std::malloc(sizeof(TerminalListEntry))));
  if (!entry) return nullptr;
  std::memset(entry.get(), 0, sizeof(TerminalListEntry));
  copyWideCut(entry->name, TERMINAL_NAME_SIZE, name);

  // The handle is kept whatever it is: a terminal the host could not create stays listed
  // with a null handle, so that its lookup gives null like a missing one.
  int rc = 0;
  entry->terminal = output ? cniCreateOutputTerminal(&rc, context->nodeObject, name)
                           : cniCreateInputTerminal(&rc, context->nodeObject, name);

  TerminalListEntry **head = output ? &context->outputTerminalHead : &context->inputTerminalHead;
  TerminalListEntry **tail = output ? &context->outputTerminalTail : &context->inputTerminalTail;
  if (*tail == nullptr) {
    *head = entry.get();
  } else {
    (*tail)->next = entry.get();
  }
  *tail = entry.get();
  return entry.release();
}

CciTerminal *findTerminal(const TerminalListEntry *entry, const CciChar *name) {
  for (; entry != nullptr; entry = entry->next) {
    if (wideEquals(entry->name, name)) return entry->terminal;
  }
  return nullptr;
}

}  // namespace

// The host owns the context from here on; with no operation in slot 2 the library never
// releases it, so it lives as long as the library stays loaded.
CciContext *createNodeContext(CciFactory * /*factory*/, const CciChar *className,
                              CciNode *nodeObject) {
  NodeContext *context = static_cast<NodeContext *>(std::malloc(sizeof(NodeContext)));
  if (context == nullptr) return nullptr;
  std::memset(context, 0, sizeof(NodeContext));
  context->nodeObject = nodeObject;
  copyWideCut(context->className, CLASS_NAME_SIZE, className);

  // The whole name decides, not the cut copy: a longer name that starts with the class
  // name is another class.
  if (!wideEquals(className, NODE_CLASS_NAME)) return context;

  // An attribute or terminal that found no memory is simply missing; creation goes on.
  for (const NodeAttributeRow &attribute : NODE_ATTRIBUTES) {
    const bool text = holdsText(attribute.kind);
    insertAttributeTableEntry(context, attribute.name,
                              text ? ATTRIBUTE_TYPE_STRING : ATTRIBUTE_TYPE_INTEGER,
                              text ? textCapacity(attribute.kind) : 0, attribute.role);
  }
  insertInputTerminalListEntry(context, INPUT_TERMINAL_NAME);
  insertOutputTerminalListEntry(context, OUT_TERMINAL_NAME);
  insertOutputTerminalListEntry(context, FAILURE_TERMINAL_NAME);
  return context;
}

uint64_t connectionSettingsGeneration(const NodeContext *context) {
  return context == nullptr ? 0 : __atomic_load_n(&context->settingsGeneration, __ATOMIC_ACQUIRE);
}

uint64_t attributeChangeCount(const NodeContext *context) {
  return context == nullptr ? 0 : __atomic_load_n(&context->attributeChanges, __ATOMIC_ACQUIRE);
}

void countSettingChange(NodeContext *context, AttributeRole role) {
  // The generation first: a reader that sees the new count of changes reads the values anew,
  // and with them a generation that is not older than they are.
  if (role == AttributeRole::CONNECTION)
    __atomic_add_fetch(&context->settingsGeneration, 1, __ATOMIC_ACQ_REL);
  __atomic_add_fetch(&context->attributeChanges, 1, __ATOMIC_ACQ_REL);
}

TerminalListEntry *insertInputTerminalListEntry(NodeContext *context, const CciChar *name) {
  return insertTerminalListEntry(context, name, false);
}

TerminalListEntry *insertOutputTerminalListEntry(NodeContext *context, const CciChar *name) {
  return insertTerminalListEntry(context, name, true);
}

CciTerminal *getInputTerminalHandle(NodeContext *context, const CciChar *name) {
  return context == nullptr ? nullptr : findTerminal(context->inputTerminalHead, name);
}

CciTerminal *getOutputTerminalHandle(NodeContext *context, const CciChar *name) {
  return context == nullptr ? nullptr : findTerminal(context->outputTerminalHead, name);
}

}  // namespace ostrel
