// How a lookup's outcome is named and what of the server's word it keeps.
#include "rules/directory_outcome.h"

#include <cstdio>
#include <cstring>

#include "rules/result_code_names.h"

namespace ostrel {

// Fills the record of how a lookup ended and turns it into words. The functions that end a lookup
// go through endAt first, which resets the stage, code, attribute, DNS mark and text, so anything
// more specific has to be set after that call. endStep then adds the server's diagnostic by way of
// keepDiagnostic, while endAtTemplate and endAtOption name an attribute and write their own text.
// The server field is outside that reset: keepServer writes it, and it stays through later steps.
const char *stageName(LookupStage stage) {
  switch (stage) {
    case STAGE_TEMPLATE:
      return "template";
    case STAGE_CONNECT:
      return "connect";
    case STAGE_TLS:
      return "tls";
    case STAGE_BIND:
      return "bind";
    case STAGE_SEARCH:
      return "search";
    case STAGE_FAIL_FAST:
      return "fail-fast";
    default:
      return "";
  }
}

namespace {

// The attributes' names in ASCII, as the outcome's name gives them.
enum : size_t { MOST_NAME_BYTES = 32 };
struct NarrowNames {
  char names[NODE_ATTRIBUTE_COUNT][MOST_NAME_BYTES];
};
// Evaluated at compile time. The zeroed struct supplies the terminators: at most 31 characters of
// a name are copied, so the last byte of its row stays 0 even when the name is cut.
constexpr NarrowNames narrowNames() {
  NarrowNames narrow{};
  for (int attribute = 0; attribute < NODE_ATTRIBUTE_COUNT; ++attribute) {
    const char16_t *name = NODE_ATTRIBUTE_NAMES[attribute];
    for (size_t at = 0; name[at] != 0 && at + 1 < MOST_NAME_BYTES; ++at)
      narrow.names[attribute][at] = static_cast<char>(name[at]);
  }
  return narrow;
}
constexpr NarrowNames NARROW_NAMES = narrowNames();

}  // namespace

// The order of the tests matters: a template or option failure is recorded with LDAP_SUCCESS, so
// going by the code first would name it a success. NODE_ATTRIBUTE_COUNT stands for no attribute
// and would index past the table.
const char *outcomeName(const DirectoryOutcome &outcome) {
  if (outcome.byDns) return "dns";
  if (outcome.namedBy < NODE_ATTRIBUTE_COUNT) return NARROW_NAMES.names[outcome.namedBy];
  if (const char *name = resultCodeName(outcome.code)) return name;
  return ldap_err2string(outcome.code);
}

void endAt(DirectoryOutcome &outcome, LookupStage stage, int code) {
  outcome.stage = stage;
  outcome.code = code;
  outcome.namedBy = NODE_ATTRIBUTE_COUNT;
  outcome.byDns = false;
  outcome.text[0] = '\0';
}

void endStep(DirectoryOutcome &outcome, LDAP *connection, LookupStage stage, int code) {
  endAt(outcome, stage, code);
  char *message = nullptr;
  // endAt has already emptied the text, so when the option cannot be read the outcome has no
  // message rather than one from an earlier step.
  if (ldap_get_option(connection, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) != LDAP_OPT_SUCCESS)
    return;
  // libldap hands out a copy that the caller must free; the holder does so on return, after the
  // bytes have been copied.
  LdapText owned(message);
  keepDiagnostic(outcome, message);
}

// Two bounds apply. Stopping at the byte that starts character 256 leaves no valid UTF-8 character
// split, and 255 characters of four bytes fill 1020 of the 1021 bytes. The byte bound is still
// needed for malformed text, whose stray continuation bytes are not counted as characters.
void keepDiagnostic(DirectoryOutcome &outcome, const char *message) {
  size_t at = 0;
  size_t characters = 0;
  if (message != nullptr) {
    for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(message);
         *byte != '\0' && at + 1 < OUTCOME_TEXT_BYTES; ++byte) {
      // A byte that starts a character (not a UTF-8 continuation) counts one.
      if ((*byte & 0xC0) != 0x80 && ++characters > OUTCOME_TEXT_CHARACTERS) break;
      outcome.text[at++] = *byte < 0x20 || *byte == 0x7F ? '?' : static_cast<char>(*byte);
    }
  }
  while (at > 0 && outcome.text[at - 1] == ' ') --at;  // as a sentence ends
  outcome.text[at] = '\0';
}

void endAtTemplate(DirectoryOutcome &outcome, NodeAttribute attribute, TemplateOutcome why,
                   const CciChar *templateText, const TemplateSpan &problem) {
  endAt(outcome, STAGE_TEMPLATE, LDAP_SUCCESS);
  outcome.namedBy = attribute;
  // The template's own units, printable ASCII kept and any other shown as "?".
  char at[TEMPLATE_PATH_BYTES + 2] = "";
  size_t length = 0;
  // Copies just the span of the problem, cut to the buffer; a null template leaves it empty. A
  // span of "{a", a tab and "b}" is shown as "{a?b}".
  for (size_t unit = problem.start;
       templateText != nullptr && unit < problem.start + problem.length && length + 1 < sizeof at;
       ++unit) {
    const CciChar c = templateText[unit];
    at[length++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  at[length] = '\0';
  switch (why) {
    case TEMPLATE_MALFORMED:
      std::snprintf(outcome.text, sizeof outcome.text,
                    "the brace \"%s\" is neither a placeholder's nor doubled", at);
      break;
    case TEMPLATE_ELEMENT_MISSING:
      std::snprintf(outcome.text, sizeof outcome.text, "placeholder %s names no element", at);
      break;
    case TEMPLATE_VALUE_UNREADABLE:
      std::snprintf(outcome.text, sizeof outcome.text,
                    "placeholder %s names a value longer than %d characters", at,
                    ELEMENT_VALUE_CAPACITY);
      break;
    case TEMPLATE_TOO_LONG:
      std::snprintf(outcome.text, sizeof outcome.text,
                    "the filled text is longer than %d characters", FILLED_TEMPLATE_CAPACITY);
      break;
    case TEMPLATE_UNSENDABLE:
      std::snprintf(outcome.text, sizeof outcome.text,
                    "the filled text holds a character that its TextEncoding cannot send");
      break;
    default:
      std::snprintf(outcome.text, sizeof outcome.text, "no memory was left to make it");
      break;
  }
}

void endAtOption(DirectoryOutcome &outcome, NodeAttribute attribute) {
  endAt(outcome, STAGE_TEMPLATE, LDAP_SUCCESS);
  outcome.namedBy = attribute;
  std::snprintf(outcome.text, sizeof outcome.text, "the value is not one that the node knows");
}

// A plain copy, cut at the record's size: every new connection keeps its server.
void keepServer(DirectoryOutcome &outcome, const char *url) {
  size_t length = 0;
  if (url != nullptr) {
    // Looks at no more than 511 bytes, which leaves room for the terminator; a null URL leaves the
    // length 0 and so empties the field.
    length = strnlen(url, sizeof outcome.server - 1);
    std::memcpy(outcome.server, url, length);
  }
  outcome.server[length] = '\0';
}

}  // namespace ostrel
