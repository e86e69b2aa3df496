// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "node/attribute_table.h"
#include "text/decimal_number.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

enum : int32_t {
  // The longest string value buffer, the terminator within it; an integer is read with room
  // for every 32-bit number's text and its terminator.
  READ_UNITS = LONG_STRING_VALUE_SIZE,
  INTEGER_READ_UNITS = 16,
};

// The attribute's value in `buffer` (READ_UNITS units), as getAttribute gives it, cut to the
// `units` that the attribute's copy has room for; an attribute that the context lacks reads
// as empty. Returns its length.
size_t readAttribute(const AttributeTableEntry *entry, CciChar *buffer, size_t units) {
  buffer[0] = 0;
  if (entry != nullptr) {
    bool isString = entry->type == ATTRIBUTE_TYPE_STRING;
    copyAttributeValue(entry, buffer,
                       isString ? READ_UNITS * int32_t{sizeof(CciChar)} : INTEGER_READ_UNITS);
  }
  buffer[units] = 0;
  return wideLength(buffer);
}

// The most units of an attribute that its copy holds.
size_t copiedUnits(int index) {
  const AttributeKind kind = NODE_ATTRIBUTES[index].kind;
  return static_cast<size_t>(holdsText(kind) ? textCapacity(kind) : STRING_VALUE_CAPACITY);
}

bool goesToTheDirectory(int index) {
  return index == BIND_DN || index == PASSWORD || index == SEARCHBASE || index == FILTER;
}

// File names are bytes to the system, and UTF-8 is how Debian's systems spell them.
bool namesAFile(int index) {
  return index == CLIENT_CERTIFICATE || index == CLIENT_KEY || index == CA_CERTIFICATES;
}

}  // namespace

int32_t AttributeSnapshot::number(NodeAttribute index) const {
  return readSaturatingDecimal(text(index), SIZE_MAX);
}

// The node's shared values, replaced whole when they are out of date: an evaluation holds
// the ones it took for as long as it runs.
struct AttributeValuesSlot {
  std::atomic<std::shared_ptr<const SharedAttributeValues>> current;
};

namespace {

AttributeValuesSlot *nodeValuesSlot(NodeContext *node) {
  AttributeValuesSlot *slot = __atomic_load_n(&node->attributeValues, __ATOMIC_ACQUIRE);
  if (slot != nullptr) return slot;
  // Two threads may make one at once: the first to install its slot wins. The context is
  // never released, and neither is its slot.
  AttributeValuesSlot *made = new (std::nothrow) AttributeValuesSlot;
  if (made == nullptr) return nullptr;
  if (__atomic_compare_exchange_n(&node->attributeValues, &slot, made, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return made;
  }
  delete made;
  return slot;
}

void readValues(CciContext *context, SharedAttributeValues &values) {
  // The host orders setAttribute against evaluate, so the values read below are those of
  // this generation and this count.
  const NodeContext *node = static_cast<const NodeContext *>(context);
  values.attributeChanges = attributeChangeCount(node);
  values.connectionSettingsGeneration = connectionSettingsGeneration(node);
  // One walk of the list in the table's order finds every entry; where the host's list is in
  // another order, an attribute is looked up by its name, as getAttribute would.
  const AttributeTableEntry *entries[NODE_ATTRIBUTE_COUNT];
  const AttributeTableEntry *expected = nullptr;
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    entries[index] = findAttributeFrom(context, expected, NODE_ATTRIBUTE_NAMES[index]);
    expected = entries[index] != nullptr ? entries[index]->next : nullptr;
  }
  values.passwordEntry = entries[PASSWORD];

  CciChar buffer[READ_UNITS];
  // The encoding decides how the others are copied, so it is read first.
  readAttribute(entries[TEXT_ENCODING], buffer, copiedUnits(TEXT_ENCODING));
  int known = 0;
  while (known < TEXT_ENCODING_VALUE_COUNT && !wideEquals(buffer, TEXT_ENCODING_VALUES[known]))
    ++known;
  values.encodingKnown = known < TEXT_ENCODING_VALUE_COUNT;
  values.encoding = known == TEXT_ENCODING_UTF_8 ? ENCODING_UTF_8 : ENCODING_ISO_8859_1;

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    char *copy = values.text(static_cast<NodeAttribute>(index));
    if (index == PASSWORD) {
      copy[0] = '\0';  // copied for each evaluation on its own
      continue;
    }
    size_t length = readAttribute(entries[index], buffer, copiedUnits(index));
    DirectoryEncoding encoding = goesToTheDirectory(index) ? values.encoding
                                 : namesAFile(index)       ? ENCODING_UTF_8
                                                           : ENCODING_ISO_8859_1;
    if (index == FILTER_TEMPLATE || index == SEARCHBASE_TEMPLATE) {
      CciChar *wide = index == FILTER_TEMPLATE ? values.filterTemplate : values.searchbaseTemplate;
      std::memcpy(wide, buffer, (length + 1) * sizeof(CciChar));
      copy[0] = '\0';
    } else {
      directoryTextInto(copy, buffer, length, encoding);
    }
  }
}

// The node's values while they are of its current count of changes, else read anew and
// shared from then on; null when no memory was left for them.
std::shared_ptr<const SharedAttributeValues> sharedValues(CciContext *context) {
  NodeContext *node = static_cast<NodeContext *>(context);
  AttributeValuesSlot *slot = nodeValuesSlot(node);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<const SharedAttributeValues> current =
      slot->current.load(std::memory_order_acquire);
  if (current && current->attributeChanges == attributeChangeCount(node)) return current;
  std::shared_ptr<SharedAttributeValues> made;
  try {
    made = std::make_shared<SharedAttributeValues>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  readValues(context, *made);
  // Evaluations that read at once each store theirs: all hold the same values.
  slot->current.store(made, std::memory_order_release);
  return made;
}

}  // namespace

void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot) {
  snapshot.shared = context != nullptr ? sharedValues(context) : nullptr;
  if (snapshot.shared) {
    snapshot.values = snapshot.shared.get();
  } else {
    readValues(context, snapshot.ownValues);
    snapshot.values = &snapshot.ownValues;
  }
  const SharedAttributeValues &values = *snapshot.values;
  snapshot.encoding = values.encoding;
  snapshot.encodingKnown = values.encodingKnown;
  snapshot.connectionSettingsGeneration = values.connectionSettingsGeneration;

  CciChar buffer[READ_UNITS];
  size_t length = readAttribute(values.passwordEntry, buffer, copiedUnits(PASSWORD));
  directoryTextInto(snapshot.password, buffer, length, values.encoding);
  explicit_bzero(buffer, sizeof buffer);
}

}  // namespace ostrel
