// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <cstring>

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

void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot) {
  // The host orders setAttribute against evaluate, so the values read below are those of
  // this generation.
  snapshot.connectionSettingsGeneration =
      connectionSettingsGeneration(static_cast<const NodeContext *>(context));
  // One walk of the list in the table's order finds every entry; where the host's list is in
  // another order, an attribute is looked up by its name, as getAttribute would.
  const AttributeTableEntry *entries[NODE_ATTRIBUTE_COUNT];
  const AttributeTableEntry *expected = nullptr;
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    entries[index] = findAttributeFrom(context, expected, NODE_ATTRIBUTE_NAMES[index]);
    expected = entries[index] != nullptr ? entries[index]->next : nullptr;
  }

  CciChar buffer[READ_UNITS];
  // The encoding decides how the others are copied, so it is read first.
  readAttribute(entries[TEXT_ENCODING], buffer, copiedUnits(TEXT_ENCODING));
  int known = 0;
  while (known < TEXT_ENCODING_VALUE_COUNT && !wideEquals(buffer, TEXT_ENCODING_VALUES[known]))
    ++known;
  snapshot.encodingKnown = known < TEXT_ENCODING_VALUE_COUNT;
  if (known == TEXT_ENCODING_UTF_8) snapshot.encoding = ENCODING_UTF_8;

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    size_t length = readAttribute(entries[index], buffer, copiedUnits(index));
    DirectoryEncoding encoding = goesToTheDirectory(index) ? snapshot.encoding
                                 : namesAFile(index)       ? ENCODING_UTF_8
                                                           : ENCODING_ISO_8859_1;
    if (index == FILTER_TEMPLATE || index == SEARCHBASE_TEMPLATE) {
      CciChar *copy =
          index == FILTER_TEMPLATE ? snapshot.filterTemplate : snapshot.searchbaseTemplate;
      std::memcpy(copy, buffer, (length + 1) * sizeof(CciChar));
      snapshot.text(static_cast<NodeAttribute>(index))[0] = '\0';
    } else {
      directoryTextInto(snapshot.text(static_cast<NodeAttribute>(index)), buffer, length, encoding);
    }
    if (index == PASSWORD) explicit_bzero(buffer, sizeof buffer);
  }
}

}  // namespace ostrel
