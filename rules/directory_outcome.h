// What one lookup met: the step where it ended, the result code, its name, the server's word
// and the server; the node's Failure element and the runner's explanations both say it.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "rules/ldap_holders.h"
#include "rules/template_expansion.h"

namespace ostrel {

// The step where a lookup ended, in the order a message meets them.
enum LookupStage {
  STAGE_NONE,       // it did not end early: the search answered (or nothing was tried yet)
  STAGE_TEMPLATE,   // the search base or filter could not be made for this message
  STAGE_CONNECT,    // no server of the list could be reached
  STAGE_TLS,        // TLS could not be had: the handshake, StartTLS, or the node's TLS files
  STAGE_BIND,       // the bind
  STAGE_SEARCH,     // the search, its pages or its range follow-ups
  STAGE_FAIL_FAST,  // not tried: the directory was found down (FailFastSeconds)
};

// The most characters of the server's diagnostic that an outcome keeps, and the bytes they
// may take in UTF-8 with the terminator.
inline constexpr size_t OUTCOME_TEXT_CHARACTERS = 255;
inline constexpr size_t OUTCOME_TEXT_BYTES = OUTCOME_TEXT_CHARACTERS * 4 + 1;
// The bytes kept of the server's URL (or, when libldap walked it, the list).
inline constexpr size_t OUTCOME_SERVER_BYTES = 512;

struct DirectoryOutcome {
  // Only the texts' first bytes are set: a lookup's record is made for every message.
  DirectoryOutcome() noexcept {
    text[0] = '\0';
    server[0] = '\0';
  }

  LookupStage stage = STAGE_NONE;
  int code = 0;  // the LDAP result code: a server's (> 0), libldap's own (< 0), or 0
  // The node's attribute for one of its own bounds or checks that the lookup met where no
  // server spoke (SizeLimit, MaxResultBytes, Timeout, RangeRetrieval, FailFastSeconds, a
  // template or an option whose value the node does not take); NODE_ATTRIBUTE_COUNT for none.
  NodeAttribute namedBy = NODE_ATTRIBUTE_COUNT;
  // No server of the list could be had because the DNS gave none for its "dns:" items.
  bool byDns = false;
  // The server's diagnostic message, cut and with control characters replaced; for a text
  // that could not be made, where it stopped (a placeholder's path, never its value) or the
  // attribute. Empty when there is nothing to say.
  char text[OUTCOME_TEXT_BYTES];
  char server[OUTCOME_SERVER_BYTES];  // the server tried last or that answered
};

// "template", "connect", "tls", "bind", "search", "fail-fast"; "" for STAGE_NONE.
const char *stageName(LookupStage stage);

// The outcome's name: "dns" when the DNS gave no server, the node's attribute for one of its
// own bounds, the RFC 4511 name of a server's code, else libldap's text for the code.
const char *outcomeName(const DirectoryOutcome &outcome);

// Ends the lookup at `stage` with `code`; the text and the attribute are cleared.
void endAt(DirectoryOutcome &outcome, LookupStage stage, int code);

// endAt, and keeps what `connection` holds of the server's diagnostic message.
void endStep(DirectoryOutcome &outcome, LDAP *connection, LookupStage stage, int code);

// Keeps `message` (null or empty: nothing) as the outcome's text: at most
// OUTCOME_TEXT_CHARACTERS characters, each control character replaced by "?", without the
// blanks at its end.
void keepDiagnostic(DirectoryOutcome &outcome, const char *message);

// Ends the lookup at the template stage: `attribute` (a template, or the element path or
// text in its place) could not give this message its text, for `why`. `templateText` and
// `problem` say where it stopped: the placeholder's path, or the brace out of place, is
// told, never a value of the message.
void endAtTemplate(DirectoryOutcome &outcome, NodeAttribute attribute, TemplateOutcome why,
                   const CciChar *templateText, const TemplateSpan &problem);

// Ends the lookup at the template stage for an option whose value the node does not know.
void endAtOption(DirectoryOutcome &outcome, NodeAttribute attribute);

// Keeps `url` as the outcome's server, cut to what the record holds.
void keepServer(DirectoryOutcome &outcome, const char *url);

}  // namespace ostrel
