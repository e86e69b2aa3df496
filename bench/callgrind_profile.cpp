// Subtracts two callgrind_annotate listings function by function.
#include "bench/callgrind_profile.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/subprocess.hpp"

namespace ostrel::bench {
namespace {

// "9,833,156 ( 7.96%)  file:function [object]" for every function, its own cost or its cost
// with all that it calls.
std::map<std::string, long long> costs(const std::filesystem::path &run, bool inclusive, bool *ok) {
  // The threshold of 100 percent asks for cheap functions too. One that was cut from the short
  // listing alone would count as costing nothing there, and its start-up cost would then be
  // charged to the messages.
  const Finished listing =
      runToEnd({"callgrind_annotate", inclusive ? "--inclusive=yes" : "--inclusive=no",
                "--threshold=100", "--auto=no", run.string()},
               {}, "/dev/null");
  std::map<std::string, long long> costs;
  *ok = *ok && listing.exitCode == 0;
  // The output is parsed even after a failure, because the caller looks at `ok` before it uses the
  // costs. An earlier failure stays recorded, so one flag serves several calls.
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    std::string digits;
    for (; at < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[at])) || line[at] == ',');
         ++at) {
      // Dropping the thousands separators turns "9,833,156" into "9833156", which std::stoll can
      // read whole.
      if (line[at] != ',') digits += line[at];
    }
    // The search starts after the digits, so it finds the end of the percentage and not a
    // parenthesis in a C++ signature further on.
    const auto close = line.find(")  ", at);
    // Headings, rules and blank lines lack the leading number or the percentage and are skipped
    // here.
    if (digits.empty() || close == std::string::npos) continue;
    const std::string function = line.substr(close + 3);
    // Call lines ("=> callee") repeat costs that their callees already count.
    if (function.starts_with("=>") || function.find("PROGRAM TOTALS") != std::string::npos) {
      continue;
    }
    // Lines with the same function text are added together instead of the last one winning.
    costs[function] += std::stoll(digits);
  }
  return costs;
}

// The object that a function belongs to: callgrind_annotate names it in brackets, except
// for code inlined from headers, which goes by its namespace.
std::string objectOf(const std::string &function) {
  const auto open = function.rfind(" [");
  if (open != std::string::npos && function.ends_with("]")) {
    // The 2 skips " [" and the 3 also drops the closing bracket: "f [/lib/libx.so]" gives
    // "/lib/libx.so", and the next line cuts that to "libx.so". A path without a slash stays
    // whole, since npos + 1 is 0.
    const std::string path = function.substr(open + 2, function.size() - open - 3);
    return path.substr(path.rfind('/') + 1);
  }
  // The two narrower namespaces are tested before plain "ostrel::", which would match them as
  // well.
  if (function.find("ostrel::host::") != std::string::npos) return "libostrel_host.so";
  if (function.find("ostrel::bench::") != std::string::npos) return "ostrel-bench";
  if (function.find("ostrel::") != std::string::npos) return "ostrel.so";
  return "(inlined elsewhere)";
}

// Per message: the long run's cost less the short run's, over the messages between them.
std::vector<std::pair<double, std::string>> perMessageCosts(
    const std::map<std::string, long long> &shortCosts, long shortMessages,
    const std::map<std::string, long long> &longCosts, long longMessages) {
  std::vector<std::pair<double, std::string>> perMessage;
  for (const auto &[function, cost] : longCosts) {
    const auto found = shortCosts.find(function);
    // A function that only the long run reached has no earlier cost to subtract.
    const long long before = found == shortCosts.end() ? 0 : found->second;
    // For example, 7,000 instructions at 10 messages and 15,000 at 50 give 8,000 / 40 = 200 per
    // message, and the 5,000 spent on start-up cancel out.
    const double each =
        static_cast<double>(cost - before) / static_cast<double>(longMessages - shortMessages);
    // This drops functions below one instruction per message, including those whose cost did not
    // grow between the runs.
    if (each >= 1.0) perMessage.emplace_back(each, function);
  }
  // Sorting through reverse iterators puts the largest cost first.
  std::sort(perMessage.rbegin(), perMessage.rend());
  return perMessage;
}

}  // namespace

bool writePerMessageProfile(const std::filesystem::path &shortRun, long shortMessages,
                            const std::filesystem::path &longRun, long longMessages,
                            const std::filesystem::path &profile) {
  // The difference is the divisor of every cost, so it must be positive.
  if (longMessages <= shortMessages) return false;
  bool ok = true;
  const auto perMessage = perMessageCosts(costs(shortRun, false, &ok), shortMessages,
                                          costs(longRun, false, &ok), longMessages);
  const auto inclusive = perMessageCosts(costs(shortRun, true, &ok), shortMessages,
                                         costs(longRun, true, &ok), longMessages);
  if (!ok) return false;
  // The total and the sums by object use self costs, because inclusive ones would count a callee
  // again in each of its callers.
  double total = 0;
  for (const auto &[each, function] : perMessage) total += each;
  std::map<std::string, double> byObject;
  for (const auto &[each, function] : perMessage) byObject[objectOf(function)] += each;
  std::vector<std::pair<double, std::string>> objects;
  for (const auto &[object, each] : byObject) objects.emplace_back(each, object);
  std::sort(objects.rbegin(), objects.rend());

  std::ofstream out(profile);
  out << "# instructions per message (self cost), from " << shortRun.filename().string() << " and "
      << longRun.filename().string() << "\n";
  char line[64];
  std::snprintf(line, sizeof line, "%12.0f  total\n", total);
  out << line << "\n# by object\n";
  for (const auto &[each, object] : objects) {
    // Only the number goes through the fixed buffer. Names are streamed, so long C++ signatures
    // are not cut off.
    std::snprintf(line, sizeof line, "%12.0f  ", each);
    out << line << object << '\n';
  }
  out << "\n# with what they call, by function\n";
  for (std::size_t at = 0; at < inclusive.size() && at < 80; ++at) {
    std::snprintf(line, sizeof line, "%12.0f  ", inclusive[at].first);
    out << line << inclusive[at].second << '\n';
  }
  out << "\n# by function\n";
  for (const auto &[each, function] : perMessage) {
    std::snprintf(line, sizeof line, "%12.0f  ", each);
    out << line << function << '\n';
  }
  return true;
}

}  // namespace ostrel::bench
