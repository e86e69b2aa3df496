// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <cstring>

#include "node/attribute_table.h"
#include "text/decimal_number.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

// A string's value buffer is STRING_VALUE_SIZE units, the terminator within it; an integer is
// read with room for every 32-bit number's text and its terminator.
enum : int32_t {
  STRING_READ_BYTES = STRING_VALUE_SIZE * sizeof(CciChar),
  INTEGER_READ_UNITS = 16,
};

// The attribute's value in `buffer` (STRING_VALUE_SIZE units), as getAttribute gives it; an
// attribute that the context lacks reads as empty. Returns its length.
size_t readAttribute(const AttributeTableEntry *entry, CciChar *buffer) {
  buffer[0] = 0;
  if (entry != nullptr) {
    bool isString = entry->type == ATTRIBUTE_TYPE_STRING;
    copyAttributeValue(entry, buffer, isString ? STRING_READ_BYTES : INTEGER_READ_UNITS);
  }
  buffer[STRING_VALUE_SIZE - 1] = 0;
  return wideLength(buffer);
}

bool goesToTheDirectory(int index) {
  return index == BIND_DN || index == PASSWORD || index == SEARCHBASE || index == FILTER;
}

}  // namespace

int32_t AttributeSnapshot::number(NodeAttribute index) const {
  return readSaturatingDecimal(texts[index], SIZE_MAX);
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

  CciChar buffer[STRING_VALUE_SIZE];
  // The encoding decides how the others are copied, so it is read first.
  readAttribute(entries[TEXT_ENCODING], buffer);
  int known = 0;
  while (known < TEXT_ENCODING_VALUE_COUNT && !wideEquals(buffer, TEXT_ENCODING_VALUES[known]))
    ++known;
  snapshot.encodingKnown = known < TEXT_ENCODING_VALUE_COUNT;
  if (known == TEXT_ENCODING_UTF_8) snapshot.encoding = ENCODING_UTF_8;

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    size_t length = readAttribute(entries[index], buffer);
    DirectoryEncoding encoding =
        goesToTheDirectory(index) ? snapshot.encoding : ENCODING_ISO_8859_1;
    if (index == FILTER_TEMPLATE || index == SEARCHBASE_TEMPLATE) {
      CciChar *copy =
          index == FILTER_TEMPLATE ? snapshot.filterTemplate : snapshot.searchbaseTemplate;
      std::memcpy(copy, buffer, (length + 1) * sizeof(CciChar));
      snapshot.texts[index][0] = '\0';
    } else {
      directoryTextInto(snapshot.texts[index], buffer, length, encoding);
    }
    if (index == PASSWORD) explicit_bzero(buffer, sizeof buffer);
  }
}

}  // namespace ostrel
