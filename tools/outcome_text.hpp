// A lookup's outcome as the runner tells it, in one line: the explanation of a failed message
// and the summary's reasons both read so.
#pragma once

#include <string>

#include "rules/directory_outcome.h"

namespace ostrel::run {

// "bind: invalidCredentials (49) at ldap://host:389", then ": " and the server's text when it
// said one (unless `withText` is false); a template's outcome names the attribute and where the
// filling stopped, without a code or a server ("template: FilterTemplate: placeholder {Request.Id}
// names no element").
std::string outcomeText(const DirectoryOutcome &outcome, bool withText = true);

// The same line from the texts of the node's Failure element; `text` empty leaves it out.
std::string outcomeLine(const std::string &stage, const std::string &name, const std::string &code,
                        const std::string &server, const std::string &text);

}  // namespace ostrel::run
