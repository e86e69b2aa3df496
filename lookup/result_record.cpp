// A search result written down as its elements' kinds and wide texts, and built again from them.
#include "lookup/result_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel {

namespace {

// Room for an entry of the common size: a one-entry result never grows its part.
constexpr size_t FIRST_CAPACITY = 1024;
constexpr size_t CHUNK_HEADER_BYTES = RECORD_CHUNK_HEADER_BYTES;
// The parts behind the first: small enough to come from the heap's free blocks (and to go
// back to them, for the message's elements to take, as each is built), large enough that
// their headers and calls cost nothing beside the items.
constexpr size_t RECORD_CHUNK_BYTES = (64u << 10) - CHUNK_HEADER_BYTES;

size_t alignUp(size_t bytes, size_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

RecordChunk *allocateChunk(size_t capacity) {
  RecordChunk *chunk = static_cast<RecordChunk *>(std::malloc(CHUNK_HEADER_BYTES + capacity));
  if (chunk == nullptr) return nullptr;
  chunk->next = nullptr;
  chunk->usedBytes = 0;
  chunk->capacityBytes = capacity;
  return chunk;
}

// A block that the heap hands out again may hold what another part of the process freed there
// (a password among it): the room of a part that the items never took is zeroed before the
// part goes back, so that the module never gives back what it did not write.
void clearUnusedRoom(RecordChunk *chunk) {
  std::memset(recordChunkItems(chunk) + chunk->usedBytes, 0,
              chunk->capacityBytes - chunk->usedBytes);
}

void freeChunk(RecordChunk *chunk) {
  clearUnusedRoom(chunk);
  std::free(chunk);
}

struct ChunkFree {
  void operator()(RecordChunk *chunk) const noexcept { freeChunk(chunk); }
};

// Where the replay stands: the elements that the next items go under. It carries over from
// one part of a record to the next.
struct ReplayPlace {
  CciElement *entryElement = nullptr;
  CciElement *attributeElement = nullptr;
};

void replayItems(int *rc, const unsigned char *items, size_t bytes, CciElement *resultsElement,
                 ReplayPlace &place);

}  // namespace

ResultRecordBuilder::~ResultRecordBuilder() { discardResultRecord(*this); }

void discardResultRecord(ResultRecordBuilder &builder) {
  for (RecordChunk *chunk = builder.first; chunk != nullptr;) {
    RecordChunk *next = chunk->next;
    freeChunk(chunk);
    chunk = next;
  }
  builder.first = builder.last = nullptr;
  builder.usedBytes = 0;
  builder.entries = 0;
}

void startResultRecord(ResultRecordBuilder &builder, size_t prefixBytes, size_t limitBytes) {
  discardResultRecord(builder);
  builder.prefixBytes = alignUp(prefixBytes, alignof(std::max_align_t));
  builder.limitBytes = limitBytes;
  size_t capacity = FIRST_CAPACITY;
  while (capacity < builder.prefixBytes) capacity *= 2;
  if (capacity > limitBytes) capacity = limitBytes;
  if (builder.prefixBytes > capacity) {
    builder.limitBytes = 0;  // nothing fits: every item is refused
    return;
  }
  builder.first = builder.last = allocateChunk(capacity);
  if (builder.first == nullptr) return;  // every item is refused
  builder.first->usedBytes = builder.usedBytes = builder.prefixBytes;
}

// The first part grows by doubling up to a part's size, then new parts are linked behind it.
// A part is not made larger than the limit leaves room for, unless the one item needs it.
bool reserveRecordRoom(ResultRecordBuilder &builder, size_t bytes) {
  RecordChunk *last = builder.last;
  if (last == nullptr) return false;
  if (bytes <= last->capacityBytes - last->usedBytes) return true;
  const size_t room = builder.limitBytes - builder.usedBytes;
  if (last == builder.first && last->capacityBytes < RECORD_CHUNK_BYTES) {
    const size_t needed = last->usedBytes + bytes;
    size_t capacity = last->capacityBytes;
    while (capacity < needed && capacity < RECORD_CHUNK_BYTES) capacity *= 2;
    if (capacity - last->usedBytes > room) capacity = last->usedBytes + room;
    if (capacity < needed) capacity = needed;
    // realloc leaves the part as it was when it fails, and the builder still owns it.
    clearUnusedRoom(last);
    void *grown = std::realloc(last, CHUNK_HEADER_BYTES + capacity);
    if (grown == nullptr) return false;
    builder.first = builder.last = static_cast<RecordChunk *>(grown);
    builder.last->capacityBytes = capacity;
    return true;
  }
  size_t capacity = RECORD_CHUNK_BYTES < room ? RECORD_CHUNK_BYTES : room;
  if (capacity < bytes) capacity = bytes;
  RecordChunk *chunk = allocateChunk(capacity);
  if (chunk == nullptr) return false;
  last->next = chunk;
  builder.last = chunk;
  return true;
}

unsigned char *takeResultRecord(ResultRecordBuilder &builder, size_t *usedBytes,
                                size_t *blockBytes) {
  RecordChunk *first = builder.first;
  if (first == nullptr) return nullptr;
  unsigned char *block = nullptr;
  if (first->next == nullptr) {
    // One part: the header gives way to the record, and the rest is trimmed (a trim that
    // fails leaves the larger block, which is as good).
    const size_t capacity = CHUNK_HEADER_BYTES + first->capacityBytes;
    const size_t used = builder.usedBytes;
    clearUnusedRoom(first);
    std::memmove(first, recordChunkItems(first), used);
    block = reinterpret_cast<unsigned char *>(first);
    *blockBytes = capacity;
    if (used > 0 && used < capacity) {
      void *trimmed = std::realloc(block, used);
      if (trimmed != nullptr) {
        block = static_cast<unsigned char *>(trimmed);
        *blockBytes = used;
      }
    }
  } else {
    block = static_cast<unsigned char *>(std::malloc(builder.usedBytes));
    if (block == nullptr) return nullptr;
    size_t at = 0;
    for (RecordChunk *chunk = first; chunk != nullptr;) {
      std::memcpy(block + at, recordChunkItems(chunk), chunk->usedBytes);
      at += chunk->usedBytes;
      RecordChunk *next = chunk->next;
      freeChunk(chunk);
      chunk = next;
    }
    *blockBytes = builder.usedBytes;
  }
  *usedBytes = builder.usedBytes;
  builder.first = builder.last = nullptr;
  builder.usedBytes = 0;
  return block;
}

void replayResultRecord(int *rc, const unsigned char *items, size_t bytes,
                        CciElement *resultsElement) {
  ReplayPlace place;
  replayItems(rc, items, bytes, resultsElement, place);
}

void replayAndReleaseResultRecord(int *rc, ResultRecordBuilder &builder,
                                  CciElement *resultsElement) {
  ReplayPlace place;
  size_t skipped = builder.prefixBytes;
  while (builder.first != nullptr) {
    // Owned here from the moment the builder lets it go: the host may raise an exception
    // through any call of the replay, and the builder frees the parts still linked.
    std::unique_ptr<RecordChunk, ChunkFree> chunk(builder.first);
    builder.first = chunk->next;
    if (builder.first == nullptr) builder.last = nullptr;
    builder.usedBytes -= chunk->usedBytes;
    replayItems(rc, recordChunkItems(chunk.get()) + skipped, chunk->usedBytes - skipped,
                resultsElement, place);
    skipped = 0;
  }
}

namespace {

void replayItems(int *rc, const unsigned char *items, size_t bytes, CciElement *resultsElement,
                 ReplayPlace &place) {
  CciElement *&entryElement = place.entryElement;
  CciElement *&attributeElement = place.attributeElement;
  for (size_t offset = 0; offset + sizeof(RecordItemHeader) <= bytes;) {
    RecordItemHeader header;
    std::memcpy(&header, items + offset, sizeof header);
    ResultItemKind kind = static_cast<ResultItemKind>(header.kind);
    // The items are aligned for wide characters, and terminated where they lie.
    const CciChar *text = reinterpret_cast<const CciChar *>(items + offset + sizeof header);
    int length = static_cast<int>(header.units);
    switch (kind) {
      case RESULT_ITEM_ENTRY:
        entryElement = appendEntryElement(rc, resultsElement);
        break;
      case RESULT_ITEM_ATTRIBUTE:
        attributeElement = appendAttributeElement(rc, entryElement);
        nameAttributeElement(rc, attributeElement, text);
        break;
      case RESULT_ITEM_DN:
        appendTextElement(rc, entryElement, RESULT_TEXT_DN, text, length);
        break;
      case RESULT_ITEM_VALUE:
        appendTextElement(rc, attributeElement, RESULT_TEXT_VALUE, text, length);
        break;
      case RESULT_ITEM_BASE64_VALUE:
        appendTextElement(rc, attributeElement, RESULT_TEXT_BASE64_VALUE, text, length);
        break;
    }
    offset += recordItemBytes(kind, header.units);
  }
}

}  // namespace

}  // namespace ostrel
