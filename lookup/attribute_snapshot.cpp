// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "lookup/search_options.h"
#include "node/attribute_table.h"
#include "rules/brief_lock.h"
#include "rules/directory_texts.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

enum : int32_t {
  // The longest string value buffer, the terminator within it.
  READ_UNITS = LONG_STRING_VALUE_SIZE,
  // The password's: what its copy holds, and the terminator.
  PASSWORD_READ_UNITS = textCapacity(NODE_ATTRIBUTES[PASSWORD].kind) + 1,
};

// A string attribute's value in `buffer` (units + 1 of them), as getAttribute gives it, cut to
// the `units` that the attribute's copy has room for: only what the copy keeps is read. An
// attribute that the context lacks reads as empty. Returns its length.
size_t readAttribute(const AttributeTableEntry *entry, CciChar *buffer, size_t units) {
  buffer[0] = 0;
  if (entry != nullptr && entry->type == ATTRIBUTE_TYPE_STRING)
    copyAttributeValue(entry, buffer, static_cast<int32_t>((units + 1) * sizeof(CciChar)));
  buffer[units] = 0;
  return wideLength(buffer);
}

// The most units of an attribute that its copy holds.
size_t copiedUnits(NodeAttribute attribute) {
  return static_cast<size_t>(textCapacity(NODE_ATTRIBUTES[attribute].kind));
}

}  // namespace

// The node's shared values, replaced whole when they are out of date: an evaluation holds
// the ones it took for as long as it runs. A lock rather than std::atomic<std::shared_ptr>:
// it is taken only when a thread's own copy is out of date, and ThreadSanitizer can follow
// it (this libstdc++'s atomic shared pointer ends a load with a relaxed unlock, which it
// reports as a race with the next store).
struct AttributeValuesSlot {
  BriefLock lock;
  std::shared_ptr<const SharedAttributeValues> current;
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

static_assert(textCapacity(NODE_ATTRIBUTES[SEARCHBASE_ELEMENT].kind) < ELEMENT_PATH_UNITS &&
                  textCapacity(NODE_ATTRIBUTES[FILTER_ELEMENT].kind) < ELEMENT_PATH_UNITS &&
                  textCapacity(NODE_ATTRIBUTES[SEARCH_RESULTS_ROOT].kind) < ELEMENT_PATH_UNITS,
              "an element path's copy (one byte a unit) is parsed whole");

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
  values.encodingKnown = readTextEncoding(buffer, &values.encoding);

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    const NodeAttribute attribute = static_cast<NodeAttribute>(index);
    char *copy = values.text(attribute);
    values.numbers[index] = 0;
    copy[0] = '\0';
    if (!holdsText(NODE_ATTRIBUTES[index].kind)) {
      if (entries[index] != nullptr) values.numbers[index] = attributeNumber(entries[index]);
      continue;
    }
    if (index == PASSWORD) continue;  // copied for each evaluation on its own
    size_t length = readAttribute(entries[index], buffer, copiedUnits(attribute));
    if (index == FILTER_TEMPLATE || index == SEARCHBASE_TEMPLATE) {
      CciChar *wide = index == FILTER_TEMPLATE ? values.filterTemplate : values.searchbaseTemplate;
      std::memcpy(wide, buffer, (length + 1) * sizeof(CciChar));
    } else {
      directoryTextInto(copy, buffer, length, attributeCopyEncoding(attribute, values.encoding));
    }
  }
  parseElementPath(values.text(SEARCHBASE_ELEMENT), values.searchbasePath);
  parseElementPath(values.text(FILTER_ELEMENT), values.filterPath);
  parseElementPath(values.text(SEARCH_RESULTS_ROOT), values.resultsPath);
}

// The node's values while they are of its current count of changes, else read anew and
// shared from then on; null when no memory was left for them.
std::shared_ptr<const SharedAttributeValues> sharedValues(CciContext *context) {
  NodeContext *node = static_cast<NodeContext *>(context);
  AttributeValuesSlot *slot = nodeValuesSlot(node);
  if (slot == nullptr) return nullptr;
  std::shared_ptr<const SharedAttributeValues> current;
  {
    std::lock_guard hold(slot->lock);
    current = slot->current;
  }
  if (current && current->attributeChanges == attributeChangeCount(node)) return current;
  std::shared_ptr<SharedAttributeValues> made;
  try {
    made = std::make_shared<SharedAttributeValues>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  readValues(context, *made);
  try {
    std::shared_ptr<SearchOptions> options = std::make_shared<SearchOptions>();
    readSearchOptions(*made, *options);
    made->options = std::move(options);
  } catch (const std::bad_alloc &) {
    // Read by each evaluation instead.
  }
  // Evaluations that read at once each store theirs: all hold the same values. Values that
  // no evaluation holds any more are freed after the lock.
  std::shared_ptr<const SharedAttributeValues> old;
  {
    std::lock_guard hold(slot->lock);
    old = std::move(slot->current);
    slot->current = made;
  }
  return made;
}

// The node values this thread took last, for a few nodes: taking them again writes nothing
// that other threads read. A shared pointer's count, or the node's slot, would take a write
// to one cache line from every thread for every message, and threads would queue for it.
struct ThreadValues {
  const AttributeValuesSlot *slot = nullptr;
  std::shared_ptr<const SharedAttributeValues> values;
  int readers = 0;  // evaluations on this thread that read them now (a flow can nest them)
};
constexpr int THREAD_VALUE_SLOTS = 8;
thread_local ThreadValues threadValues[THREAD_VALUE_SLOTS];
thread_local unsigned nextThreadValues = 0;

// The node's values as this thread holds them, with the snapshot counted among their readers;
// null when they cannot be had so (then the snapshot takes the node's own).
const SharedAttributeValues *threadSharedValues(CciContext *context, AttributeSnapshot &snapshot) {
  NodeContext *node = static_cast<NodeContext *>(context);
  const AttributeValuesSlot *slot = nodeValuesSlot(node);
  if (slot == nullptr) return nullptr;
  const uint64_t changes = attributeChangeCount(node);
  ThreadValues *replaced = nullptr;
  for (ThreadValues &held : threadValues) {
    if (held.slot != slot || held.readers > 0) continue;
    if (held.values && held.values->attributeChanges == changes) {
      replaced = &held;
      break;
    }
    if (replaced == nullptr) replaced = &held;
  }
  for (int tried = 0; replaced == nullptr && tried < THREAD_VALUE_SLOTS; ++tried) {
    ThreadValues &held = threadValues[nextThreadValues++ % THREAD_VALUE_SLOTS];
    if (held.readers == 0) replaced = &held;
  }
  if (replaced == nullptr) return nullptr;
  if (replaced->slot != slot || !replaced->values ||
      replaced->values->attributeChanges != changes) {
    replaced->values = sharedValues(context);
    replaced->slot = replaced->values ? slot : nullptr;
    if (!replaced->values) return nullptr;
  }
  ++replaced->readers;
  snapshot.readers = &replaced->readers;
  return replaced->values.get();
}

}  // namespace

void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot) {
  const SharedAttributeValues *held =
      context != nullptr ? threadSharedValues(context, snapshot) : nullptr;
  if (held == nullptr && context != nullptr) snapshot.shared = sharedValues(context);
  if (held != nullptr) {
    snapshot.values = held;
  } else if (snapshot.shared) {
    snapshot.values = snapshot.shared.get();
  } else {
    readValues(context, snapshot.ownValues);
    snapshot.values = &snapshot.ownValues;
  }
  const SharedAttributeValues &values = *snapshot.values;
  snapshot.encoding = values.encoding;
  snapshot.encodingKnown = values.encodingKnown;
  snapshot.connectionSettingsGeneration = values.connectionSettingsGeneration;
}

const char *readPassword(AttributeSnapshot &snapshot) {
  if (snapshot.passwordBytes != 0) return snapshot.password;
  const SharedAttributeValues &values = *snapshot.values;
  // The clear password is read into a buffer of its own size, so that the wipe covers what was
  // read and no more; its copy is wiped as far as it was written.
  CciChar buffer[PASSWORD_READ_UNITS];
  size_t length = readAttribute(values.passwordEntry, buffer, copiedUnits(PASSWORD));
  const DirectoryEncoding encoding = attributeCopyEncoding(PASSWORD, values.encoding);
  directoryTextInto(snapshot.password, buffer, length, encoding);
  snapshot.passwordBytes = (encoding == ENCODING_UTF_8 ? 3 * length : length) + 1;
  explicit_bzero(buffer, sizeof buffer);
  return snapshot.password;
}

}  // namespace ostrel
