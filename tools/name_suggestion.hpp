// "Did you mean ...": the known name that an unknown one most likely meant.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::run {

// The first of `known` that `name` matches but for letter case, or else the first closest one
// that differs from it by one or two letters (left out, added, changed or swapped, letter case
// aside); nothing when none is that close.
std::optional<std::string> closestName(const std::string &name,
                                       const std::vector<std::string> &known);

}  // namespace ostrel::run
