// A node's attribute table: append, enumerate, set and read typed values.
#include "node/attribute_table.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "rules/integer_text.h"
#include "text/free_deleter.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

enum : int32_t {
  // The widest copy getAttribute makes of an integer: 256 wide characters (a 512-byte caller
  // buffer). A string's copy is bounded by its value buffer: 256 bytes for the nine.
  INTEGER_COPY_LIMIT = 256,
};

// A string's value buffer: its units and the terminator.
int32_t stringValueBytes(int32_t capacity) {
  return (capacity + 1) * static_cast<int32_t>(sizeof(CciChar));
}

using OwnedAttributeEntry = std::unique_ptr<AttributeTableEntry, FreeDeleter>;
using OwnedValue = std::unique_ptr<void, FreeDeleter>;

AttributeTableEntry *findAttribute(CciContext *context, const CciChar *name) {
  if (context == nullptr) return nullptr;
  AttributeTableEntry *entry = static_cast<NodeContext *>(context)->attributeHead;
  for (; entry != nullptr; entry = entry->next) {
    if (wideEquals(entry->name, name)) return entry;
  }
  return nullptr;
}

// The decimal text of `number` into `text`, which holds 12 characters; its length. The
// same text as printf's "%d", without a formatter's cost on every read of an integer.
int formatDecimal(int32_t number, char text[12]) {
  char digits[10];
  int count = 0;
  uint32_t magnitude =
      number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (number < 0) text[length++] = '-';
  while (count > 0) text[length++] = digits[--count];
  text[length] = '\0';
  return length;
}

}  // namespace

const AttributeTableEntry *findAttributeFrom(CciContext *context,
                                             const AttributeTableEntry *expected,
                                             const CciChar *name) {
  if (context != nullptr && expected != nullptr && wideEquals(expected->name, name)) {
    return expected;
  }
  return findAttribute(context, name);
}

AttributeTableEntry *insertAttributeTableEntry(NodeContext *context, const CciChar *name,
                                               int32_t type, int32_t capacity, AttributeRole role) {
  // The operations below read a value buffer of the entry's type, so an entry of any other
  // type would have none they could use.
  size_t valueSize;
  if (type == ATTRIBUTE_TYPE_INTEGER) {
    valueSize = sizeof(int32_t);
  } else if (type == ATTRIBUTE_TYPE_STRING && capacity > 0 &&
             capacity <= LONG_STRING_VALUE_CAPACITY) {
    valueSize = stringValueBytes(capacity);
  } else {
    return nullptr;
  }

  OwnedAttributeEntry entry(
      static_cast<AttributeTableEntry *>(std::malloc(sizeof(AttributeTableEntry))));
  if (!entry) return nullptr;
  std::memset(entry.get(), 0, sizeof(AttributeTableEntry));
  entry->type = type;
  entry->capacity = type == ATTRIBUTE_TYPE_STRING ? capacity : 0;
  entry->role = role;

  // Every entry in the table must have its value buffer: without one the entry is released
  // and the attribute is missing, as if the entry itself had found no memory.
  OwnedValue value(std::malloc(valueSize));
  if (!value) return nullptr;
  std::memset(value.get(), 0, valueSize);
  entry->value = value.release();
  copyWideCut(entry->name, ATTRIBUTE_NAME_SIZE, name);

  if (context->attributeTail == nullptr) {
    context->attributeHead = entry.get();
  } else {
    context->attributeTail->next = entry.get();
  }
  context->attributeTail = entry.get();
  return entry.release();
}

int getAttributeName(CciContext *context, int32_t index, CciChar *buffer) {
  if (context == nullptr || index < 0) return 1;
  const AttributeTableEntry *entry = static_cast<NodeContext *>(context)->attributeHead;
  for (int32_t count = 0; entry != nullptr; entry = entry->next, ++count) {
    if (count == index) {
      std::memcpy(buffer, entry->name, (wideLength(entry->name) + 1) * sizeof(CciChar));
      return 0;
    }
  }
  return 1;
}

int setAttribute(CciContext *context, const CciChar *name, const CciChar *value) {
  AttributeTableEntry *entry = findAttribute(context, name);
  if (entry == nullptr) return 1;
  bool changed = false;
  if (entry->type == ATTRIBUTE_TYPE_STRING) {
    // The whole buffer is rewritten, zeros behind the terminator included: getAttribute
    // hands out as many bytes of it as the caller's length asks, up to all of it, and a
    // shorter value must not carry the tail of an earlier one (a former password, say) along
    // with it.
    CciChar *text = static_cast<CciChar *>(entry->value);
    const size_t size = static_cast<size_t>(entry->capacity) + 1;
    size_t i = 0;
    for (; i + 1 < size && value[i] != 0; ++i) {
      changed = changed || text[i] != value[i];
      text[i] = value[i];
    }
    changed = changed || text[i] != 0;
    std::memset(text + i, 0, (size - i) * sizeof(CciChar));
  } else {
    int32_t number = readIntegerText(value);
    changed = std::memcmp(entry->value, &number, sizeof number) != 0;
    std::memcpy(entry->value, &number, sizeof number);
  }
  if (changed) countSettingChange(static_cast<NodeContext *>(context), entry->role);
  return 0;
}

int getAttribute(CciContext *context, const CciChar *name, CciChar *buffer, int32_t length) {
  AttributeTableEntry *entry = findAttribute(context, name);
  if (entry == nullptr) return 1;
  copyAttributeValue(entry, buffer, length);
  return 0;
}

int32_t attributeNumber(const AttributeTableEntry *entry) {
  if (entry->type == ATTRIBUTE_TYPE_STRING)
    return readIntegerText(static_cast<const CciChar *>(entry->value));
  int32_t number;
  std::memcpy(&number, entry->value, sizeof number);
  return number;
}

void copyAttributeValue(const AttributeTableEntry *entry, CciChar *buffer, int32_t length) {
  // A negative length bounds the copy like 0 does: nothing is written.
  const int32_t limit =
      entry->type == ATTRIBUTE_TYPE_STRING ? stringValueBytes(entry->capacity) : INTEGER_COPY_LIMIT;
  int32_t count = length < 0 ? 0 : (length < limit ? length : limit);

  if (entry->type == ATTRIBUTE_TYPE_STRING) {
    // Here the length counts bytes. The string branch copies bytes only: a copy cut short
    // by the length carries no terminator of its own, while a length of the whole value
    // buffer (256 bytes for the nine) or more delivers the stored text with its terminator.
    std::memcpy(buffer, entry->value, static_cast<size_t>(count));
    return;
  }

  // For an integer the length counts wide characters: at most 256 of them, the text, its
  // terminator and zeros up to the count. Cut short, it is not terminated either.
  int32_t number;
  std::memcpy(&number, entry->value, sizeof number);
  char text[12];
  int textLength = formatDecimal(number, text);
  for (int32_t i = 0; i < count; ++i) {
    buffer[i] = i < textLength ? static_cast<CciChar>(text[i]) : CciChar{0};
  }
}

}  // namespace ostrel
