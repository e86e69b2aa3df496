// Why a message left on "failure": the node says nothing of a directory failure (the route
// is its whole report), so the runner repeats the directory work itself, with the same
// texts, through libldap, and tells libldap's reason.
#pragma once

#include <string>

#include "tools/search_texts.hpp"

namespace ostrel::run {

// One line that names the step and libldap's reason and code, such as
// "bind: Invalid credentials (49)" or "filter: Bad search filter (-7)". It never holds the
// password, nor anything the directory says back.
std::string explainFailure(const SearchTexts &texts);

}  // namespace ostrel::run
