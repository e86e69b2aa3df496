// The outcome of a lookup that failed, written into the failure message.
#include "lookup/failure_element.h"

#include <cstdio>
#include <cstring>

#include "lookup/pending_exception.h"
#include "lookup/result_tree.h"
#include "text/text_conversion.h"
#include "text/utf8_decoding.h"

namespace ostrel {

namespace {

// A text of the outcome as the host's: UTF-8 when it is well formed (a server's diagnostic),
// else one unit a byte (a Server text in ISO 8859-1). One element with its name and its value,
// as an element that holds only text is.
void appendOutcomeText(int *rc, CciElement *failure, const CciChar *name, const char *text) {
  const size_t length = std::strlen(text);
  CciChar units[OUTCOME_TEXT_BYTES];
  size_t count = 0;
  if (length >= sizeof units / sizeof units[0]) return;  // never: the outcome's texts are cut
  if (!decodeUtf8(text, length, units, &count)) {
    widenInto(units, text, length);
    count = length;
  }
  units[count] = 0;
  CciElement *element = cniCreateElementAsLastChild(rc, failure);
  handBackPendingException(rc);
  cniSetElementName(rc, element, name);
  handBackPendingException(rc);
  cniSetElementType(rc, element, ELEMENT_TYPE_NAME | ELEMENT_TYPE_VALUE);
  handBackPendingException(rc);
  cniSetElementCharacterValue(rc, element, units, static_cast<int>(count));
  handBackPendingException(rc);
}

}  // namespace

void appendFailureElement(int *rc, CciElement *resultsElement, const DirectoryOutcome &outcome) {
  CciElement *failure = appendNamedElement(rc, resultsElement, u"Failure");
  char code[16];
  std::snprintf(code, sizeof code, "%d", outcome.code);
  appendOutcomeText(rc, failure, u"Stage", stageName(outcome.stage));
  appendOutcomeText(rc, failure, u"Code", code);
  appendOutcomeText(rc, failure, u"Name", outcomeName(outcome));
  appendOutcomeText(rc, failure, u"Text", outcome.text);
  appendOutcomeText(rc, failure, u"Server", outcome.server);
}

}  // namespace ostrel
