// The interface operations on elements: the walk, names, types and character values.
#include <string>

#include "host/call_record.hpp"
#include "host/message_model.hpp"
#include "host/text_buffers.hpp"
#include "plugin/host_interface.h"

using namespace ostrel::host;

namespace {

// A text that does not fit whole is cut to fit, and the call reports the failure.
int deliverText(int *rc, Operation op, CciElement *element, CciChar *buffer, int size,
                std::u16string_view text) {
  // Both the return value and the recorded text cover just what reached the buffer. If three units
  // of a five-unit name fit, the record shows those three and the call returns 3 with CCI_FAILURE,
  // so a caller has to read rc to tell a cut text from a whole one.
  Written written = writeText(buffer, size, text);
  std::u16string_view delivered = text.substr(0, std::size_t(written.units));
  finish(rc, written.whole ? CCI_SUCCESS : CCI_FAILURE, op, element, delivered);
  return written.units;
}

// The shared body of cniElementName and cniElementCharacterValue; `value` picks which text is
// read. On a fault or a bad handle it puts an empty text in the buffer before failing, so a caller
// that ignores rc does not go on with whatever the buffer held before.
int readText(int *rc, Operation op, CciElement *element, CciChar *buffer, int size, bool value) {
  if (int fault = firedFault(op)) {
    writeEmpty(buffer, size);
    return failed(rc, fault, op, element, 0);
  }
  FoundElement found = findElement(element);
  if (!found) {
    writeEmpty(buffer, size);
    return failed(rc, CCI_INV_HANDLE, op, element, 0);
  }
  // An element without a value reads as an empty text.
  return deliverText(rc, op, element, buffer, size,
                     value ? found.element->valueText() : found.message->nameOf(*found.element));
}

}  // namespace

// rc only says whether `element` is live: an element without children still reports CCI_SUCCESS.
// The fault check comes before the lookup, so an armed fault counts this call and can fire even
// when the handle is bad.
CciElement *cniFirstChild(int *rc, CciElement *element) {
  constexpr Operation op = Operation::FirstChild;
  if (int fault = firedFault(op)) return failed(rc, fault, op, element, nullptr);
  FoundElement found = findElement(element);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, element, nullptr);
  finish(rc, CCI_SUCCESS, op, element);
  return found.message->handleOfElement(found.element->firstChild);
}

// Together with cniFirstChild this walks one level of the tree. Reaching the last sibling is a
// success too, so a loop must end on the returned handle and not on rc.
CciElement *cniNextSibling(int *rc, CciElement *element) {
  constexpr Operation op = Operation::NextSibling;
  if (int fault = firedFault(op)) return failed(rc, fault, op, element, nullptr);
  FoundElement found = findElement(element);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, element, nullptr);
  finish(rc, CCI_SUCCESS, op, element);
  return found.message->handleOfElement(found.element->nextSibling);
}

int cniElementName(int *rc, CciElement *element, CciChar *buffer, int size) {
  return readText(rc, Operation::ElementName, element, buffer, size, false);
}

int cniElementCharacterValue(int *rc, CciElement *element, CciChar *buffer, int size) {
  return readText(rc, Operation::ElementCharacterValue, element, buffer, size, true);
}

CciElement *cniCreateElementAsLastChild(int *rc, CciElement *parent) {
  constexpr Operation op = Operation::CreateElementAsLastChild;
  if (int fault = firedFault(op)) return failed(rc, fault, op, parent, nullptr);
  FoundElement found = findElement(parent);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, parent, nullptr);
  // The child is kept as an index into its message, and becomes a handle only once the append has
  // succeeded.
  ElementIndex child = NO_ELEMENT;
  // An exception from the append ends here as CCI_FAILURE and a null handle; none crosses the
  // interface into the caller.
  try {
    child = appendChild(*found.message, found.index);
  } catch (...) {
    return failed(rc, CCI_FAILURE, op, parent, nullptr);
  }
  finish(rc, CCI_SUCCESS, op, parent);
  return found.message->handleOfElement(child);
}

void cniSetElementName(int *rc, CciElement *element, const CciChar *name) {
  constexpr Operation op = Operation::SetElementName;
  // Taken before the checks so that the fault and bad-handle paths can record the text the caller
  // passed.
  std::u16string_view text = viewOf(name);
  if (int fault = firedFault(op)) return finish(rc, fault, op, element, text);
  FoundElement found = findElement(element);
  if (!found) return finish(rc, CCI_INV_HANDLE, op, element, text);
  // Tested after the lookup, so a bad handle with a null name reports CCI_INV_HANDLE, not
  // CCI_FAILURE.
  if (!name) return finish(rc, CCI_FAILURE, op, element);
  try {
    setName(*found.message, *found.element, text);
  } catch (...) {
    return finish(rc, CCI_FAILURE, op, element, text);
  }
  finish(rc, CCI_SUCCESS, op, element, text);
}

void cniSetElementType(int *rc, CciElement *element, int type) {
  constexpr Operation op = Operation::SetElementType;
  if (int fault = firedFault(op)) return finish(rc, fault, op, element);
  FoundElement found = findElement(element);
  if (!found) return finish(rc, CCI_INV_HANDLE, op, element);
  // Any int is stored as given. A plain assignment cannot throw, hence no try block as in the
  // other setters.
  found.element->type = type;
  finish(rc, CCI_SUCCESS, op, element);
}

// Takes exactly `length` units, zero units included: a value need not be a terminated text.
void cniSetElementCharacterValue(int *rc, CciElement *element, const CciChar *value, int length) {
  constexpr Operation op = Operation::SetElementCharacterValue;
  // Length 0 is accepted even with a null `value` and sets an empty text. Length 3 with a null
  // `value`, or length -1 with any pointer, is refused.
  bool readable = length == 0 || (value && length > 0);
  // The view is built only for a positive length: -1 converted to size_t would claim a huge text.
  std::u16string_view text = readable && length > 0
                                 ? std::u16string_view(value, std::size_t(length))
                                 : std::u16string_view();
  if (int fault = firedFault(op)) return finish(rc, fault, op, element, text);
  FoundElement found = findElement(element);
  if (!found) return finish(rc, CCI_INV_HANDLE, op, element, text);
  // Refused only now, so that an armed fault and a bad handle take precedence; the unreadable text
  // itself is left out of the record.
  if (!readable) return finish(rc, CCI_FAILURE, op, element);
  try {
    setValue(*found.message, *found.element, text);
  } catch (...) {
    return finish(rc, CCI_FAILURE, op, element, text);
  }
  finish(rc, CCI_SUCCESS, op, element, text);
}
