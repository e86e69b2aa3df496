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

// A part of a record: this header, then the items (the first part's after the caller's
// prefix). The parts of a large record are freed one by one as it is built into a message.
struct RecordChunk {
  RecordChunk *next;
  size_t usedBytes;  // from the start of the items, the first part's prefix included
  size_t capacityBytes;
};

// A record in the making: `prefixBytes` that belong to the caller at the start of the first
// part, then the items, each a kind, a length in code units and the units with their
// terminator (so that the host can take them as they lie). The first part grows as items come;
// beyond RECORD_CHUNK_BYTES further parts are linked behind it, so that a record as large as a
// whole result never needs one block of its size. It never grows beyond `limitBytes` in all:
// a result that needs more is not recorded.
struct ResultRecordBuilder {
  RecordChunk *first = nullptr;
  RecordChunk *last = nullptr;
  size_t prefixBytes = 0;
  size_t usedBytes = 0;  // over every part, the prefix included
  size_t limitBytes = 0;
  long long entries = 0;

  ResultRecordBuilder() = default;
  ResultRecordBuilder(const ResultRecordBuilder &) = delete;
  ResultRecordBuilder &operator=(const ResultRecordBuilder &) = delete;
  ~ResultRecordBuilder();
};

// The prefix is rounded up so that the items that follow it are aligned.
void startResultRecord(ResultRecordBuilder &builder, size_t prefixBytes, size_t limitBytes);
// Frees every part: the record is not wanted.
void discardResultRecord(ResultRecordBuilder &builder);
// False when the item would take the record past its limit or no memory was left.
bool recordItem(ResultRecordBuilder &builder, ResultItemKind kind, const CciChar *text, int length);
// The finished record as one block, owned by the caller, its prefix first: the bytes written
// in `*usedBytes`, and in `*blockBytes` the block's size, which is more when it could not be
// trimmed. Null when a record of several parts could not be joined for lack of memory (the
// builder keeps it then).
unsigned char *takeResultRecord(ResultRecordBuilder &builder, size_t *usedBytes,
                                size_t *blockBytes);

// Builds the recorded elements under `resultsElement` with the same host calls, in the same
// order, as the walk over the search result would have made.
void replayResultRecord(int *rc, const unsigned char *items, size_t bytes,
                        CciElement *resultsElement);
// The same from the parts of `builder`, each freed as soon as it is built: a large result
// never lies in memory both as its record and as its elements.
void replayAndReleaseResultRecord(int *rc, ResultRecordBuilder &builder,
                                  CciElement *resultsElement);

}  // namespace ostrel
