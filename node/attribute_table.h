// A node's attribute table: named, typed values that the host enumerates, sets and reads.
#pragma once

#include <cstdint>

#include "node/node_context.h"

namespace ostrel {

// Append an attribute with a zero-filled value buffer; null when no memory was left.
AttributeTableEntry *insertAttributeTableEntry(NodeContext *context, const CciChar *name,
                                               int32_t type);

// Slots 3, 4 and 5: 0 when the numbered or named attribute exists, 1 when it does not.
int getAttributeName(CciContext *context, int32_t index, CciChar *buffer);
int setAttribute(CciContext *context, const CciChar *name, const CciChar *value);
int getAttribute(CciContext *context, const CciChar *name, CciChar *buffer, int32_t length);

}  // namespace ostrel
