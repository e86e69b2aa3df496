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

// "9,833,156 ( 7.96%)  file:function [object]" for every function, self cost only.
std::map<std::string, long long> selfCosts(const std::filesystem::path &run, bool *ok) {
  const Finished listing =
      runToEnd({"callgrind_annotate", "--inclusive=no", "--threshold=100", run.string()}, {},
               "/dev/null");
  std::map<std::string, long long> costs;
  *ok = *ok && listing.exitCode == 0;
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    std::string digits;
    for (; at < line.size() && (std::isdigit(static_cast<unsigned char>(line[at])) || line[at] == ','); ++at) {
      if (line[at] != ',') digits += line[at];
    }
    const auto close = line.find(")  ", at);
    if (digits.empty() || close == std::string::npos) continue;
    const std::string function = line.substr(close + 3);
    if (function.find("PROGRAM TOTALS") != std::string::npos) continue;
    costs[function] += std::stoll(digits);
  }
  return costs;
}

}  // namespace

bool writePerMessageProfile(const std::filesystem::path &shortRun, long shortMessages,
                            const std::filesystem::path &longRun, long longMessages,
                            const std::filesystem::path &profile) {
  bool ok = true;
  const auto shortCosts = selfCosts(shortRun, &ok);
  const auto longCosts = selfCosts(longRun, &ok);
  if (!ok || longMessages <= shortMessages) return false;
  std::vector<std::pair<double, std::string>> perMessage;
  double total = 0;
  for (const auto &[function, cost] : longCosts) {
    const auto found = shortCosts.find(function);
    const long long before = found == shortCosts.end() ? 0 : found->second;
    const double each =
        static_cast<double>(cost - before) / static_cast<double>(longMessages - shortMessages);
    total += each;
    if (each >= 1.0) perMessage.emplace_back(each, function);
  }
  std::sort(perMessage.rbegin(), perMessage.rend());
  std::ofstream out(profile);
  out << "# instructions per message (self cost), from " << shortRun.filename().string()
      << " and " << longRun.filename().string() << "\n";
  char line[64];
  std::snprintf(line, sizeof line, "%12.0f  total\n", total);
  out << line;
  for (const auto &[each, function] : perMessage) {
    std::snprintf(line, sizeof line, "%12.0f  ", each);
    out << line << function << '\n';
  }
  return true;
}

}  // namespace ostrel::bench
