// A search result's elements written down once, as the host receives them, to be built again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lookup/result_tree.h"
#include "plugin/host_interface.h"

namespace ostrel {

// One item per element that the result tree's walk makes, in the walk's order.
enum ResultItemKind : uint32_t {
  RESULT_ITEM_ENTRY,      // an "Entry" under the results element; no text
  RESULT_ITEM_ATTRIBUTE,  // an attribute element of the last entry; the text is its name
  RESULT_ITEM_DN,         // the last entry's "DN"
  RESULT_ITEM_VALUE,      // a "Value" of the last attribute
  RESULT_ITEM_BASE64_VALUE,
};

ResultItemKind resultItemOfText(ResultTextKind kind);

// A record in the making: one heap block of `prefixBytes` that belong to the caller, then the
// items, each a kind, a length in code units and the units with their terminator (so that the
// host can take them as they lie). The block grows as items come and never beyond
// `limitBytes`: a result that needs more is not recorded.
struct ResultRecordBuilder {
  unsigned char *block = nullptr;
  size_t prefixBytes = 0;
  size_t usedBytes = 0;
  size_t capacityBytes = 0;
  size_t limitBytes = 0;
  long long entries = 0;

  ResultRecordBuilder() = default;
  ResultRecordBuilder(const ResultRecordBuilder &) = delete;
  ResultRecordBuilder &operator=(const ResultRecordBuilder &) = delete;
  ~ResultRecordBuilder();
};

// The prefix is rounded up so that the items that follow it are aligned.
void startResultRecord(ResultRecordBuilder &builder, size_t prefixBytes, size_t limitBytes);
// False when the item would take the record past its limit or no memory was left.
bool recordItem(ResultRecordBuilder &builder, ResultItemKind kind, const CciChar *text, int length);
// The finished block, owned by the caller: the bytes written in `*usedBytes`, and in
// `*blockBytes` the block's size, which is more when it could not be trimmed.
unsigned char *takeResultRecord(ResultRecordBuilder &builder, size_t *usedBytes,
                                size_t *blockBytes);

// Builds the recorded elements under `resultsElement` with the same host calls, in the same
// order, as the walk over the search result would have made.
void replayResultRecord(int *rc, const unsigned char *items, size_t bytes,
                        CciElement *resultsElement);

}  // namespace ostrel
