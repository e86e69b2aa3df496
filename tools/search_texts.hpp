// The texts that the node's directory work takes for one message, worked out as the node
// works them out: the attributes, and the search base and filter found in the message by
// the dotted paths of SearchbaseElement and FilterElement.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace ostrel::run {

// What the host hands the node of an element's name or value: 256 wide code units with the
// terminator.
inline constexpr std::size_t ELEMENT_TEXT_CAPACITY = 255;

// The node's attributes as set, wide; unset ones are empty.
struct SearchSettings {
  std::u16string server, port, bindDn, password;
  std::u16string searchbaseElement, filterElement, searchbase, filter;
};

// A text chosen for the search, in the node's narrow form: one byte per code unit (ISO
// 8859-1), ending before the first code unit beyond it or the first zero.
struct ChosenText {
  std::string narrow;
  bool fromMessage = false;      // an element of the message gave it
  std::size_t messageUnits = 0;  // the length of that element's value, before any cut
};

struct SearchTexts {
  std::string server, port, bindDn, password;
  ChosenText base, filter;
};

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message);

// Warnings, one line each ("warning: ..."), for values that the message gave and the node
// cuts: it reads an element's value into a buffer of ELEMENT_TEXT_CAPACITY units.
std::vector<std::string> cutValueWarnings(const SearchTexts &texts);

// The port number as the node reads it: blanks, a sign, decimal digits up to the first other
// character; 0 without a digit; bounded to the int range.
int portNumberOf(const std::string &text);

}  // namespace ostrel::run
