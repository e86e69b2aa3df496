// The words of a lookup's outcome, from the directory client's record or the node's Failure.
#include "tools/outcome_text.hpp"

namespace ostrel::run {

std::string outcomeLine(const std::string &stage, const std::string &name, const std::string &code,
                        const std::string &server, const std::string &text) {
  std::string told = stage + ": " + name;
  // A template's outcome has no exchange to number, nor a server; its text is its reason.
  const bool exchanged = stage != stageName(STAGE_TEMPLATE);
  if (exchanged) told += " (" + code + ")";
  if (exchanged && !server.empty()) told += " at " + server;
  if (!text.empty()) told += ": " + text;
  return told;
}

std::string outcomeText(const DirectoryOutcome &outcome, bool withText) {
  const bool told = withText || outcome.stage == STAGE_TEMPLATE;
  return outcomeLine(stageName(outcome.stage), outcomeName(outcome), std::to_string(outcome.code),
                     outcome.server, told ? outcome.text : "");
}

}  // namespace ostrel::run
