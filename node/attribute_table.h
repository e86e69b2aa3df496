// A node's attribute table: named, typed values that the host enumerates, sets and reads.
#pragma once

#include <cstdint>

#include "node/node_context.h"
#include "plugin/ostrel_node.h"

namespace ostrel {

enum : int32_t { ATTRIBUTE_TYPE_INTEGER = 1, ATTRIBUTE_TYPE_STRING = 2 };

enum : int {
  ATTRIBUTE_NAME_SIZE = 128,                      // wide characters, terminator included
  STRING_VALUE_SIZE = STRING_VALUE_CAPACITY + 1,  // wide characters, terminator included
  LONG_STRING_VALUE_SIZE = LONG_STRING_VALUE_CAPACITY + 1,
};

// One attribute, in the list between the context's attributeHead and attributeTail.
struct AttributeTableEntry {
  AttributeTableEntry *next;
  void *value;  // int32_t for ATTRIBUTE_TYPE_INTEGER, CciChar[capacity + 1] for strings
  int32_t type;
  CciChar name[ATTRIBUTE_NAME_SIZE];
  int32_t capacity;    // the most units a string keeps, its terminator not counted
  AttributeRole role;  // what a change of its value means (plugin/ostrel_node.h)
};

// Append an attribute with a zero-filled value buffer; null when no memory was left. A string
// keeps at most `capacity` units (STRING_VALUE_CAPACITY or LONG_STRING_VALUE_CAPACITY). An
// attribute of no stated role is taken for a connection setting, the role whose change lets
// nothing learnt under the old value be used again.
AttributeTableEntry *insertAttributeTableEntry(NodeContext *context, const CciChar *name,
                                               int32_t type,
                                               int32_t capacity = STRING_VALUE_CAPACITY,
                                               AttributeRole role = AttributeRole::CONNECTION);

// The entry named `name`: `expected` if that is its name (a caller that reads the list in
// its order passes the entry after the last one it found), else the one the whole list holds.
// Null when the context has none.
const AttributeTableEntry *findAttributeFrom(CciContext *context,
                                             const AttributeTableEntry *expected,
                                             const CciChar *name);

// getAttribute's copy of an entry's value, `length` read as getAttribute reads it (bytes for
// a string, wide characters for an integer).
void copyAttributeValue(const AttributeTableEntry *entry, CciChar *buffer, int32_t length);

// The number an entry holds: an integer's value, or a string's text read as an integer's.
int32_t attributeNumber(const AttributeTableEntry *entry);

// Slots 3, 4 and 5: 0 when the numbered or named attribute exists, 1 when it does not.
int getAttributeName(CciContext *context, int32_t index, CciChar *buffer);
int setAttribute(CciContext *context, const CciChar *name, const CciChar *value);
int getAttribute(CciContext *context, const CciChar *name, CciChar *buffer, int32_t length);

}  // namespace ostrel
