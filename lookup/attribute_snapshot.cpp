// One evaluation's copies of the node's attributes, in the encoding each use needs.
#include "lookup/attribute_snapshot.h"

#include <cstring>

#include "node/attribute_table.h"
#include "text/wide_text.h"

namespace ostrel {

namespace {

// Host buffers of 512 bytes: 255 code units and the terminator.
enum { HOST_BUFFER_UNITS = 256, HOST_BUFFER_BYTES = HOST_BUFFER_UNITS * 2 };

// The attribute's value in `buffer`; one the context lacks reads as empty.
void readAttribute(CciContext *context, int index, CciChar *buffer) {
  buffer[0] = 0;
  getAttribute(context, NODE_ATTRIBUTE_NAMES[index], buffer, HOST_BUFFER_BYTES);
  buffer[HOST_BUFFER_UNITS - 1] = 0;
}

bool goesToTheDirectory(int index) {
  return index == BIND_DN || index == PASSWORD || index == SEARCHBASE || index == FILTER;
}

// Set only, or the copy that could not be made: an unset template costs nothing.
bool copyTemplate(const CciChar *buffer, WideCopy &copy) {
  if (buffer[0] == 0) return true;
  size_t length = wideLength(buffer);
  copy.reset(static_cast<CciChar *>(std::malloc((length + 1) * sizeof(CciChar))));
  if (!copy) return false;
  std::memcpy(copy.get(), buffer, (length + 1) * sizeof(CciChar));
  return true;
}

}  // namespace

void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot) {
  CciChar buffer[HOST_BUFFER_UNITS];
  // The encoding decides how the others are copied, so it is read first.
  readAttribute(context, TEXT_ENCODING, buffer);
  int known = 0;
  while (known < TEXT_ENCODING_VALUE_COUNT && !wideEquals(buffer, TEXT_ENCODING_VALUES[known]))
    ++known;
  snapshot.encodingKnown = known < TEXT_ENCODING_VALUE_COUNT;
  if (known == TEXT_ENCODING_UTF_8) snapshot.encoding = ENCODING_UTF_8;

  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    readAttribute(context, index, buffer);
    DirectoryEncoding encoding =
        goesToTheDirectory(index) ? snapshot.encoding : ENCODING_ISO_8859_1;
    bool copied;
    if (index == PASSWORD) {
      snapshot.password.reset(toDirectoryCopy(buffer, encoding));
      explicit_bzero(buffer, sizeof buffer);
      copied = snapshot.password != nullptr;
    } else if (index == FILTER_TEMPLATE) {
      copied = copyTemplate(buffer, snapshot.filterTemplate);
    } else if (index == SEARCHBASE_TEMPLATE) {
      copied = copyTemplate(buffer, snapshot.searchbaseTemplate);
    } else {
      snapshot.texts[index].reset(toDirectoryCopy(buffer, encoding));
      copied = snapshot.texts[index] != nullptr;
    }
    if (!copied) snapshot.complete = false;
  }
}

}  // namespace ostrel
