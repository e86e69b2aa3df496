// A node's context: its host handle, its attribute table and its terminal lists.
#pragma once

#include <cstdint>

#include "plugin/host_interface.h"

namespace ostrel {

enum : int {
  TERMINAL_NAME_SIZE = 256,  // wide characters, terminator included
  CLASS_NAME_SIZE = 128,     // wide characters, terminator included
};

// The attribute table's entries (node/attribute_table.h); the context only holds the list.
struct AttributeTableEntry;

struct TerminalListEntry {
  TerminalListEntry *next;
  CciTerminal *terminal;  // as the host created it; null when it gave none
  CciChar name[TERMINAL_NAME_SIZE];
};

struct NodeContext {
  CciNode *nodeObject;
  AttributeTableEntry *attributeHead;
  AttributeTableEntry *attributeTail;
  TerminalListEntry *inputTerminalHead;
  TerminalListEntry *inputTerminalTail;
  TerminalListEntry *outputTerminalHead;
  TerminalListEntry *outputTerminalTail;
  CciChar className[CLASS_NAME_SIZE];
};

// Slot 1. A context for the node `nodeObject` of class `className`; only "OstrelNode" gets
// attributes and terminals. Null when no memory is left for the context itself.
CciContext *createNodeContext(CciFactory *factory, const CciChar *className, CciNode *nodeObject);

// Append a terminal entry and have the host create the terminal; null when no entry could
// be allocated (then no terminal is created and the list is unchanged).
TerminalListEntry *insertInputTerminalListEntry(NodeContext *context, const CciChar *name);
TerminalListEntry *insertOutputTerminalListEntry(NodeContext *context, const CciChar *name);

// The host's handle of the first terminal of that exact name, or null.
CciTerminal *getInputTerminalHandle(NodeContext *context, const CciChar *name);
CciTerminal *getOutputTerminalHandle(NodeContext *context, const CciChar *name);

}  // namespace ostrel
