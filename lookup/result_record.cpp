// A search result written down as its elements' kinds and wide texts, and built again from them.
#include "lookup/result_record.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ostrel {

namespace {

// Each item starts on this boundary: its kind and length are read in place.
constexpr size_t ITEM_ALIGNMENT = 4;
constexpr size_t FIRST_CAPACITY = 512;

struct ItemHeader {
  uint32_t kind;
  uint32_t units;  // without the terminator
};

size_t alignUp(size_t bytes, size_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

// The bytes that an item of `units` code units takes, terminator and padding included.
size_t itemBytes(ResultItemKind kind, size_t units) {
  if (kind == RESULT_ITEM_ENTRY) return sizeof(ItemHeader);
  return alignUp(sizeof(ItemHeader) + (units + 1) * sizeof(CciChar), ITEM_ALIGNMENT);
}

bool reserve(ResultRecordBuilder &builder, size_t bytes) {
  if (bytes > builder.limitBytes - builder.usedBytes) return false;
  size_t needed = builder.usedBytes + bytes;
  if (needed <= builder.capacityBytes) return true;
  size_t capacity = builder.capacityBytes < FIRST_CAPACITY ? FIRST_CAPACITY : builder.capacityBytes;
  while (capacity < needed) capacity *= 2;
  if (capacity > builder.limitBytes) capacity = builder.limitBytes;
  // realloc leaves the block as it was when it fails, and the builder still owns it.
  void *grown = std::realloc(builder.block, capacity);
  if (grown == nullptr) return false;
  builder.block = static_cast<unsigned char *>(grown);
  builder.capacityBytes = capacity;
  return true;
}

}  // namespace

ResultItemKind resultItemOfText(ResultTextKind kind) {
  switch (kind) {
    case RESULT_TEXT_DN:
      return RESULT_ITEM_DN;
    case RESULT_TEXT_BASE64_VALUE:
      return RESULT_ITEM_BASE64_VALUE;
    case RESULT_TEXT_VALUE:
    default:
      return RESULT_ITEM_VALUE;
  }
}

ResultRecordBuilder::~ResultRecordBuilder() { std::free(block); }

void startResultRecord(ResultRecordBuilder &builder, size_t prefixBytes, size_t limitBytes) {
  std::free(builder.block);
  builder.block = nullptr;
  builder.prefixBytes = alignUp(prefixBytes, alignof(std::max_align_t));
  builder.usedBytes = 0;
  builder.capacityBytes = 0;
  builder.limitBytes = limitBytes;
  builder.entries = 0;
  if (!reserve(builder, builder.prefixBytes)) {
    builder.limitBytes = 0;  // nothing fits: every item is refused
    return;
  }
  builder.usedBytes = builder.prefixBytes;
}

bool recordItem(ResultRecordBuilder &builder, ResultItemKind kind, const CciChar *text,
                int length) {
  if (builder.block == nullptr || length < 0) return false;
  size_t units = static_cast<size_t>(length);
  if (units > UINT32_MAX - 1) return false;
  size_t bytes = itemBytes(kind, units);
  if (!reserve(builder, bytes)) return false;
  unsigned char *item = builder.block + builder.usedBytes;
  ItemHeader header{kind, static_cast<uint32_t>(units)};
  std::memcpy(item, &header, sizeof header);
  if (kind != RESULT_ITEM_ENTRY) {
    // The padding is zeroed too, so that no byte of the block is left unwritten.
    std::memset(item + sizeof header, 0, bytes - sizeof header);
    std::memcpy(item + sizeof header, text, units * sizeof(CciChar));
  } else {
    ++builder.entries;
  }
  builder.usedBytes += bytes;
  return true;
}

unsigned char *takeResultRecord(ResultRecordBuilder &builder, size_t *usedBytes,
                                size_t *blockBytes) {
  // A trim that fails leaves the larger block, which is as good.
  if (builder.usedBytes < builder.capacityBytes) {
    void *trimmed = std::realloc(builder.block, builder.usedBytes);
    if (trimmed != nullptr) {
      builder.block = static_cast<unsigned char *>(trimmed);
      builder.capacityBytes = builder.usedBytes;
    }
  }
  unsigned char *block = builder.block;
  *usedBytes = builder.usedBytes;
  *blockBytes = builder.capacityBytes;
  builder.block = nullptr;
  builder.usedBytes = builder.capacityBytes = 0;
  return block;
}

void replayResultRecord(int *rc, const unsigned char *items, size_t bytes,
                        CciElement *resultsElement) {
  CciElement *entryElement = nullptr;
  CciElement *attributeElement = nullptr;
  for (size_t offset = 0; offset + sizeof(ItemHeader) <= bytes;) {
    ItemHeader header;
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
    offset += itemBytes(kind, header.units);
  }
}

}  // namespace ostrel
