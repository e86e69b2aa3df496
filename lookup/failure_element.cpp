// The outcome of a lookup that failed, written into the failure message.
#include "lookup/failure_element.h"

#include <cstdio>
#include <cstring>

#include "lookup/result_tree.h"
#include "text/text_conversion.h"
#include "text/utf8_decoding.h"

namespace ostrel {

namespace {

// A text of the outcome as the host's: UTF-8 when it is well formed (a server's diagnostic),
// else one unit a byte (a Server text in ISO 8859-1).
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
  appendNamedTextElement(rc, failure, name, units, static_cast<int>(count));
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
