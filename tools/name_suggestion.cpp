// The closest known name, by the letters an edit of a name changes.
#include "tools/name_suggestion.hpp"

#include <algorithm>
#include <cctype>

namespace ostrel::run {

namespace {

// The most letters a likely slip changes.
constexpr std::size_t MOST_EDITS = 2;

std::string folded(const std::string &text) {
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The letters left out, added, changed, or swapped with their neighbour that turn one text into
// the other (the optimal string alignment distance).
std::size_t edits(const std::string &from, const std::string &to) {
  const std::size_t rows = from.size() + 1, columns = to.size() + 1;
  std::vector<std::size_t> distance(rows * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t & {
    return distance[i * columns + j];
  };
  for (std::size_t i = 0; i < rows; ++i) at(i, 0) = i;
  for (std::size_t j = 0; j < columns; ++j) at(0, j) = j;
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t changed = from[i - 1] == to[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + changed});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(rows - 1, columns - 1);
}

}  // namespace

std::optional<std::string> closestName(const std::string &name,
                                       const std::vector<std::string> &known) {
  const std::string wanted = folded(name);
  std::optional<std::string> closest;
  std::size_t fewest = MOST_EDITS + 1;
  for (const std::string &candidate : known) {
    const std::string other = folded(candidate);
    // A length that differs by more than the edits allowed cannot be close, and is not
    // compared: the name may be any length.
    const std::size_t apart =
        wanted.size() > other.size() ? wanted.size() - other.size() : other.size() - wanted.size();
    if (apart > MOST_EDITS) continue;
    const std::size_t count = edits(wanted, other);
    if (count < fewest) {
      fewest = count;
      closest = candidate;
    }
  }
  return closest;
}

}  // namespace ostrel::run
