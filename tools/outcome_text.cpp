// The words of a lookup's outcome, from the directory client's record.
#include "tools/outcome_text.hpp"

namespace ostrel::run {

std::string outcomeText(const DirectoryOutcome &outcome, bool withText) {
  std::string told = std::string(stageName(outcome.stage)) + ": " + outcomeName(outcome);
  if (outcome.stage != STAGE_TEMPLATE) told += " (" + std::to_string(outcome.code) + ")";
  if (outcome.server[0] != '\0' && outcome.stage != STAGE_TEMPLATE)
    told += std::string(" at ") + outcome.server;
  // A template's text is its reason; a server's is told where asked for.
  if ((withText || outcome.stage == STAGE_TEMPLATE) && outcome.text[0] != '\0')
    told += std::string(": ") + outcome.text;
  return told;
}

}  // namespace ostrel::run
