// Why a message left on "failure": the runner repeats the node's lookup through the node's own
// directory client, with the node's settings, and tells where that lookup ended and why.
#pragma once

#include <string>

#include "tools/search_texts.hpp"

namespace ostrel::run {

// One line that names the stage, the outcome's name and code, the server and what it said,
// such as "bind: invalidCredentials (49) at ldap://127.0.0.1:389", with a hint where the
// node's settings explain it. It never holds the password.
std::string explainFailure(const SearchTexts &texts);

}  // namespace ostrel::run
