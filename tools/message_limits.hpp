// How deep and how large a message the runner takes: far beyond any real one, well inside
// what a thread's stack and the machine's memory can hold.
#pragma once

#include <cstddef>
#include <string>

namespace ostrel::run {

// Elements nested in elements, the root counting as 1. The readers walk the tree with one
// stack frame per level, and so does the host when it builds the message: a limit keeps a
// hostile document from ending the process. libxml2 stops at the same depth.
inline constexpr std::size_t MAX_MESSAGE_DEPTH = 256;

// The default of --max-message-bytes: the most that one message file, one JSON line or
// standard input may hold.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_BYTES = std::size_t{64} << 20;

// The default of --max-message-elements. A message in memory costs some 300 bytes an element
// (the runner's tree, the host's copy and the node's output message), so a million elements
// keep one within a few hundred MB, where 64 MiB of "<a/>" alone would be 4.9 GB.
inline constexpr std::size_t DEFAULT_MAX_MESSAGE_ELEMENTS = 1'000'000;

// "the message holds more than 1000000 elements (--max-message-elements)"
std::string elementLimitText(std::size_t maxElements);

}  // namespace ostrel::run
