// The host's calls that read one message for its search base and filter.
#include "lookup/search_texts.h"

#include "lookup/element_paths.h"
#include "lookup/pending_exception.h"
#include "plugin/ostrel_node.h"
#include "rules/template_expansion.h"

namespace ostrel {

namespace {

// The host's buffer for an element's value: what the node reads of it, and the terminator.
enum { HOST_BUFFER_UNITS = ELEMENT_VALUE_CAPACITY + 1, HOST_BUFFER_BYTES = HOST_BUFFER_UNITS * 2 };

static_assert(int{TEMPLATE_VALUE_UNITS} == int{HOST_BUFFER_UNITS},
              "a placeholder reads as an element does");

// The element that `path` names in the input message, looked up from the root; null, with
// `*outcome` saying why, when there is none.
CciElement *findInputElement(int *rc, CciMessage *input, const char *path,
                             TemplateOutcome *outcome) {
  CciElement *root = cniRootElement(rc, input);
  handBackPendingException(rc);
  bool copyFailed = false;
  CciElement *element = findElementByPath(rc, root, path, &copyFailed);
  *outcome = copyFailed ? TEMPLATE_OUT_OF_MEMORY
                        : (element == nullptr ? TEMPLATE_ELEMENT_MISSING : TEMPLATE_EXPANDED);
  return element;
}

// The character value of the element that `path` names, into `value` (HOST_BUFFER_UNITS
// units), as the element attributes read it: the text up to its terminator, whatever the
// call's code. The host terminates the value within the buffer; the last unit is forced all
// the same, so that a failed or misbehaving call can never make a copy read past it.
TemplateOutcome readElementValue(int *rc, CciMessage *input, const ElementPath &path,
                                 CciChar *value) {
  CciElement *root = cniRootElement(rc, input);
  handBackPendingException(rc);
  CciElement *element = findElementAt(rc, root, path);
  if (element == nullptr) return TEMPLATE_ELEMENT_MISSING;
  value[0] = 0;
  cniElementCharacterValue(rc, element, value, HOST_BUFFER_BYTES);
  handBackPendingException(rc);
  value[HOST_BUFFER_UNITS - 1] = 0;
  return TEMPLATE_EXPANDED;
}

// A placeholder's value, found as the element attributes find theirs but read whole: with
// the length the host gives, NULs and all, and refused when the host could not give all of
// it (a value longer than its buffer among them), so that no cut value reaches a search.
TemplateOutcome fetchElementValue(void *context, const char *path, CciChar *value, size_t *length) {
  HostMessage *lookup = static_cast<HostMessage *>(context);
  TemplateOutcome outcome;
  CciElement *element = findInputElement(lookup->rc, lookup->input, path, &outcome);
  if (element == nullptr) return outcome;
  value[0] = 0;
  int units = cniElementCharacterValue(lookup->rc, element, value, HOST_BUFFER_BYTES);
  handBackPendingException(lookup->rc);
  if (*lookup->rc != 0 || units < 0 || units >= HOST_BUFFER_UNITS) {
    return TEMPLATE_VALUE_UNREADABLE;
  }
  *length = static_cast<size_t>(units);
  return TEMPLATE_EXPANDED;
}

}  // namespace

MessageReader hostMessageReader(HostMessage &message) {
  return MessageReader{[](void *context, const ElementPath &path, CciChar *value) {
                         HostMessage *read = static_cast<HostMessage *>(context);
                         return readElementValue(read->rc, read->input, path, value);
                       },
                       TemplateValueLookup{fetchElementValue, &message}, &message};
}

}  // namespace ostrel
