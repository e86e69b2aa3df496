// The searches that the loaded module asks libldap for, seen from the test process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct AskedSearch {
  std::string base;
  int scope = 0;
  std::string filter;
  std::optional<std::vector<std::string>> attributes;  // nothing: all attributes
  int sizeLimit = 0;
  // The server controls' OIDs: those passed with the request, then those set on the handle.
  std::vector<std::string> controls;
};

// The searches since the process started, in order; the recorder interposes libldap's
// synchronous and asynchronous search calls.
std::vector<AskedSearch> askedSearches();

}  // namespace ostrel::testing
