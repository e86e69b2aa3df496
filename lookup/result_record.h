// A search result's elements written down once, as the host receives them, to be built again.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline ResultItemKind resultItemOfText(ResultTextKind kind) {
  return kind == RESULT_TEXT_DN             ? RESULT_ITEM_DN
         : kind == RESULT_TEXT_BASE64_VALUE ? RESULT_ITEM_BASE64_VALUE
                                            : RESULT_ITEM_VALUE;
}

// Each item starts with this, on a four-byte boundary, and is read in place.
struct RecordItemHeader {
  uint32_t kind;
  uint32_t units;  // without the terminator
};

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
// whole result never needs one block of its size. Its items never take more than `limitBytes`
// in all: a result that needs more is not recorded.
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
// The bytes that an item of `units` code units takes, terminator and padding to the next
// four-byte boundary included.
inline size_t recordItemBytes(ResultItemKind kind, size_t units) {
  if (kind == RESULT_ITEM_ENTRY) return sizeof(RecordItemHeader);
  return (sizeof(RecordItemHeader) + (units + 1) * sizeof(CciChar) + 3) / 4 * 4;
}

// A part's header, rounded up so that the items behind it are aligned as the prefix is.
constexpr size_t RECORD_CHUNK_HEADER_BYTES = (sizeof(RecordChunk) + alignof(std::max_align_t) - 1) /
                                             alignof(std::max_align_t) * alignof(std::max_align_t);

inline unsigned char *recordChunkItems(RecordChunk *chunk) {
  return reinterpret_cast<unsigned char *>(chunk) + RECORD_CHUNK_HEADER_BYTES;
}

// Room for `bytes` more in the last part, made when it lacks it; false when no memory was
// left. The record's limit is not looked at here: an item is refused only when it is written
// down, by its own size rather than by the room asked for it.
bool reserveRecordRoom(ResultRecordBuilder &builder, size_t bytes);

inline bool roomInLastPart(const ResultRecordBuilder &builder, size_t bytes) {
  const RecordChunk *last = builder.last;
  return last != nullptr && bytes <= last->capacityBytes - last->usedBytes;
}

// The next item's place in the last part.
inline unsigned char *nextRecordItem(const ResultRecordBuilder &builder) {
  return recordChunkItems(builder.last) + builder.last->usedBytes;
}

// A text item is written in two steps, so that a text is made wide straight into its place in
// the record: recordTextRoom gives room for at most `units` code units (null when there is
// none to be had), the caller writes the text there, and recordText writes its item down with
// the `length` units that the text took (at most as many as asked for). Written inline, since
// the walk records every element of a large result.
inline CciChar *recordTextRoom(ResultRecordBuilder &builder, size_t units) {
  if (units >= (SIZE_MAX - sizeof(RecordItemHeader)) / sizeof(CciChar) - 2) return nullptr;
  const size_t bytes = recordItemBytes(RESULT_ITEM_VALUE, units);
  if (!roomInLastPart(builder, bytes) && !reserveRecordRoom(builder, bytes)) return nullptr;
  return reinterpret_cast<CciChar *>(nextRecordItem(builder) + sizeof(RecordItemHeader));
}

// False when the item would take the record past its limit.
inline bool recordText(ResultRecordBuilder &builder, ResultItemKind kind, int length) {
  const size_t units = static_cast<size_t>(length);
  const size_t bytes = recordItemBytes(kind, units);
  if (bytes > builder.limitBytes - builder.usedBytes) return false;
  unsigned char *item = nextRecordItem(builder);
  const RecordItemHeader header{kind, static_cast<uint32_t>(units)};
  std::memcpy(item, &header, sizeof header);
  CciChar *text = reinterpret_cast<CciChar *>(item + sizeof header);
  text[units] = 0;
  // An even count of units leaves two bytes to the boundary: zeroed, so that no byte of the
  // record is left unwritten.
  if (units % 2 == 0) text[units + 1] = 0;
  builder.last->usedBytes += bytes;
  builder.usedBytes += bytes;
  return true;
}

// An "Entry" item, which has no text. False when the record could not take it.
inline bool recordEntry(ResultRecordBuilder &builder) {
  const size_t bytes = recordItemBytes(RESULT_ITEM_ENTRY, 0);
  if (bytes > builder.limitBytes - builder.usedBytes) return false;
  if (!roomInLastPart(builder, bytes) && !reserveRecordRoom(builder, bytes)) return false;
  const RecordItemHeader header{RESULT_ITEM_ENTRY, 0};
  std::memcpy(nextRecordItem(builder), &header, sizeof header);
  builder.last->usedBytes += bytes;
  builder.usedBytes += bytes;
  ++builder.entries;
  return true;
}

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
