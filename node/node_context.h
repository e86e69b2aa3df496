// A node's context: its host handle, its attribute table and its terminal lists.
#pragma once

#include <cstdint>

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"

namespace ostrel {

enum : int {
  TERMINAL_NAME_SIZE = 256,  // wide characters, terminator included
  CLASS_NAME_SIZE = 128,     // wide characters, terminator included
};

// The attribute table's entries (node/attribute_table.h); the context only holds the list.
struct AttributeTableEntry;
// The node's kept directory connections (lookup/connection_pool.h).
struct ConnectionPool;
// The node's kept answers (lookup/result_cache.h) and its memory of a directory that is down
// (lookup/fail_fast.h).
struct ResultCache;
struct FailFastState;
struct ServerHealth;
struct SrvAnswers;
// Where the copies of the node's attributes that its evaluations share are
// (lookup/attribute_snapshot.h).
struct AttributeValuesSlot;
// The TLS context that the node's connections share (rules/tls_context_share.h).
struct TlsContextShare;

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
  // The node's kept directory connections, made by the first message that keeps one and
  // then shared by every thread that runs the node; null until then.
  ConnectionPool *connectionPool;
  // Made by the first message that caches, or that fails fast; null until then.
  ResultCache *resultCache;
  FailFastState *failFast;
  // How many times a setting that decides how a connection is opened or bound changed
  // (setAttribute counts them); read through connectionSettingsGeneration. What was learnt
  // under other connection settings (kept connections and answers, a directory found down)
  // no longer holds.
  uint64_t settingsGeneration;
  // How many times setAttribute changed any value, read through attributeChangeCount: copies
  // of the values made at another count are out of date, and so are the answers kept under
  // them, since every attribute shapes an answer (a connection setting how it is had, a search
  // or output setting what it is).
  uint64_t attributeChanges;
  // Made by the first evaluation; null until then.
  AttributeValuesSlot *attributeValues;
  // Made by the first message that names a TLS file; null until then.
  TlsContextShare *tlsContextShare;
  // Made by the first new connection over a Server list of two or more; null until then.
  ServerHealth *serverHealth;
  // Made by the first new connection over a Server list with a "dns:" item; null until then.
  SrvAnswers *srvAnswers;
};

// The count of connection setting changes so far: equal counts mean the same connection
// settings. setAttribute is ordered against evaluate by the host, but several evaluations
// may read it at once, so it is read and written atomically.
uint64_t connectionSettingsGeneration(const NodeContext *context);

// The count of changes of any attribute's value so far, read and written atomically as the
// generations are.
uint64_t attributeChangeCount(const NodeContext *context);

// setAttribute's count of one change of an attribute's value: of every change, and of the
// generation when its role is a connection setting's.
void countSettingChange(NodeContext *context, AttributeRole role);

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
