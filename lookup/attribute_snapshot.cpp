// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <cstring>

#include "node/attribute_table.h"
#include "rules/directory_texts.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

enum : int32_t {
  // The longest string value buffer, the terminator within it.
  READ_UNITS = LONG_STRING_VALUE_SIZE,
};

// A string attribute's value in `buffer` (READ_UNITS units), as getAttribute gives it, cut to
// the `units` that the attribute's copy has room for; an attribute that the context lacks reads
// as empty. Returns its length.
size_t readAttribute(const AttributeTableEntry *entry, CciChar *buffer, size_t units) {
  buffer[0] = 0;
  if (entry != nullptr && entry->type == ATTRIBUTE_TYPE_STRING)
    copyAttributeValue(entry, buffer, READ_UNITS * int32_t{sizeof(CciChar)});
  buffer[units] = 0;
  return wideLength(buffer);
}

}  // namespace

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
  readAttribute(entries[TEXT_ENCODING], buffer,
                static_cast<size_t>(textCapacity(NODE_ATTRIBUTES[TEXT_ENCODING].kind)));
  snapshot.encodingKnown = readTextEncoding(buffer, &snapshot.encoding);

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    const NodeAttribute attribute = static_cast<NodeAttribute>(index);
    const AttributeKind kind = NODE_ATTRIBUTES[index].kind;
    if (!holdsText(kind)) {
      snapshot.numbers[index] = entries[index] != nullptr ? attributeNumber(entries[index]) : 0;
      snapshot.text(attribute)[0] = '\0';
      continue;
    }
    snapshot.numbers[index] = 0;
    size_t length = readAttribute(entries[index], buffer, static_cast<size_t>(textCapacity(kind)));
    if (index == FILTER_TEMPLATE || index == SEARCHBASE_TEMPLATE) {
      CciChar *copy =
          index == FILTER_TEMPLATE ? snapshot.filterTemplate : snapshot.searchbaseTemplate;
      std::memcpy(copy, buffer, (length + 1) * sizeof(CciChar));
      snapshot.text(attribute)[0] = '\0';
    } else {
      directoryTextInto(snapshot.text(attribute), buffer, length,
                        attributeCopyEncoding(attribute, snapshot.encoding));
    }
    if (index == PASSWORD) explicit_bzero(buffer, sizeof buffer);
  }
}

}  // namespace ostrel
