// The node's attributes as one evaluation reads them: narrow copies, held in the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "node/node_context.h"
#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "rules/element_path.h"
#include "rules/integer_text.h"
#include "text/directory_encoding.h"

namespace ostrel {

struct SearchOptions;

// A string attribute's copy: UTF-8 takes at most three bytes for one unit. An integer is kept
// as its number, and its text is empty.
constexpr size_t snapshotTextBytes(AttributeKind kind) {
  return 3 * static_cast<size_t>(textCapacity(kind)) + 1;
}

// Where each attribute's copy starts in the record's texts, in the table's order, and the end.
struct SnapshotLayout {
  size_t offsets[NODE_ATTRIBUTE_COUNT + 1];
};
constexpr SnapshotLayout snapshotLayout() {
  SnapshotLayout layout{};
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index)
    layout.offsets[index + 1] =
        layout.offsets[index] + snapshotTextBytes(NODE_ATTRIBUTES[index].kind);
  return layout;
}
inline constexpr SnapshotLayout SNAPSHOT_LAYOUT = snapshotLayout();

enum : size_t {
  SNAPSHOT_TEMPLATE_UNITS = LONG_STRING_VALUE_CAPACITY + 1,
};
static_assert(textCapacity(NODE_ATTRIBUTES[FILTER_TEMPLATE].kind) < SNAPSHOT_TEMPLATE_UNITS &&
                  textCapacity(NODE_ATTRIBUTES[SEARCHBASE_TEMPLATE].kind) < SNAPSHOT_TEMPLATE_UNITS,
              "a template's copy holds it whole");

// Each text is copied in the encoding that attributeCopyEncoding gives it; the templates stay
// wide, since their values are escaped before any encoding; the integer attributes are kept
// as the numbers they hold. One such record is made for the node's values and shared,
// read-only, by every evaluation until setAttribute changes any value; it never holds the
// password.
struct SharedAttributeValues {
  char texts[SNAPSHOT_LAYOUT.offsets[NODE_ATTRIBUTE_COUNT]];
  int32_t numbers[NODE_ATTRIBUTE_COUNT];  // 0 for a text, and for an attribute the node lacks
  CciChar filterTemplate[SNAPSHOT_TEMPLATE_UNITS];
  CciChar searchbaseTemplate[SNAPSHOT_TEMPLATE_UNITS];
  // The element paths, parsed from their copies above when the values are read, so that a
  // message only compares names.
  ElementPath searchbasePath;
  ElementPath filterPath;
  ElementPath resultsPath;
  // The search options read from these values, once for all the evaluations that share them;
  // null when no memory was left for them (each evaluation then reads its own).
  std::shared_ptr<const SearchOptions> options;
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  bool encodingKnown = true;
  uint64_t connectionSettingsGeneration = 0;
  uint64_t attributeChanges = 0;  // the node's count of changes that these values are of
  const AttributeTableEntry *passwordEntry = nullptr;  // null when the node has none

  const char *text(NodeAttribute index) const { return texts + SNAPSHOT_LAYOUT.offsets[index]; }
  char *text(NodeAttribute index) { return texts + SNAPSHOT_LAYOUT.offsets[index]; }
};

// One evaluation's view of the node's attributes: the shared values, and the password, which
// is copied in the node's encoding for this evaluation alone, and only once it goes to the
// directory (readPassword), so that a message answered without one never holds it. The copy
// lives in the record, so that reading it costs no allocation, and is wiped when the record is
// released or goes.
struct AttributeSnapshot {
  // Where `values` points when they are shared; a snapshot that found no memory for a shared
  // record reads into `ownValues`.
  std::shared_ptr<const SharedAttributeValues> shared;
  const SharedAttributeValues *values = nullptr;
  int *readers = nullptr;  // the count of this thread's readers of `values`, when it holds them
  SharedAttributeValues ownValues;
  char password[SNAPSHOT_LAYOUT.offsets[PASSWORD + 1] - SNAPSHOT_LAYOUT.offsets[PASSWORD]];
  size_t passwordBytes = 0;  // how much of `password` holds the copy: what a wipe must cover
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  bool encodingKnown = true;  // false for a TextEncoding that the node does not know
  // The node's connection settings generation that these values belong to.
  uint64_t connectionSettingsGeneration = 0;

  AttributeSnapshot() = default;
  AttributeSnapshot(const AttributeSnapshot &) = delete;
  AttributeSnapshot &operator=(const AttributeSnapshot &) = delete;
  ~AttributeSnapshot() {
    release();
    if (readers != nullptr) --*readers;
  }

  // Every text but the password's, which reads as empty here (readPassword gives it).
  const char *text(NodeAttribute index) const { return values->text(index); }
  // An integer attribute's number.
  int32_t number(NodeAttribute index) const { return values->numbers[index]; }
  // The same as a count or a bound (countOrNone).
  int32_t count(NodeAttribute index) const { return countOrNone(values->numbers[index]); }
  // A template that is set (an unset one reads as empty).
  const CciChar *filterTemplateIfSet() const {
    return values->filterTemplate[0] != 0 ? values->filterTemplate : nullptr;
  }
  const CciChar *searchbaseTemplateIfSet() const {
    return values->searchbaseTemplate[0] != 0 ? values->searchbaseTemplate : nullptr;
  }
  // Wipes the password's copy, once the evaluation needs it no more.
  void release() {
    explicit_bzero(password, passwordBytes);
    passwordBytes = 0;
  }
};

// Every attribute of the node, with getAttribute's reading of each value: the node's shared
// values while no value changed since they were read, else read anew (and shared from then).
void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot);

// The password in the node's encoding, copied into the snapshot at the first call.
const char *readPassword(AttributeSnapshot &snapshot);

}  // namespace ostrel
