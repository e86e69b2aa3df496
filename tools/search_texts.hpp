// The node's directory work for one message, worked out as the node works it out: the texts
// it sends (the attributes, and the search base and filter found in the message by the
// dotted paths of SearchbaseElement and FilterElement, in the node's text encoding) and the
// options that change the connection, the bind and the search.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "plugin/ostrel_node.h"

namespace ostrel::run {

// The node's attributes as set, wide, by their place in the node's table; unset ones are
// empty.
struct SearchSettings {
  std::array<std::u16string, NODE_ATTRIBUTE_COUNT> values;
  const std::u16string &operator[](NodeAttribute attribute) const { return values[attribute]; }
};

// A text chosen for the search, as the node sends it: one byte per code unit (ISO 8859-1),
// ending before the first code unit beyond it, or with TextEncoding = UTF-8 its UTF-8 form;
// either way ending before the first zero.
struct ChosenText {
  std::string narrow;
  bool fromMessage = false;      // an element of the message gave it
  std::size_t messageUnits = 0;  // the length of that element's value, before any cut
};

enum class SearchScope { Subtree, OneLevel, Base };

struct SearchTexts {
  std::string server, port, bindDn, password;
  ChosenText base, filter;  // empty when a template gives it
  int timeoutSeconds = 0;   // 0: libldap's own bounds
  bool startTls = false;
  SearchScope scope = SearchScope::Subtree;
  std::vector<std::string> attributes;  // none: all
  int sizeLimit = 0;                    // 0: none of the node's own
  int maxResultBytes = 0;               // 0: none
  // SearchbaseTemplate or FilterTemplate is set: the node builds that text from the message,
  // which the runner does not repeat.
  bool baseFromTemplate = false, filterFromTemplate = false;
};

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message);

// Warnings, one line each ("warning: ..."), for values that the message gave and the node
// cuts: it reads ELEMENT_VALUE_CAPACITY units of an element's value.
std::vector<std::string> cutValueWarnings(const SearchTexts &texts);

// The port number as the node reads it: blanks, a sign, decimal digits up to the first other
// character; 0 without a digit; bounded to the int range.
int portNumberOf(const std::string &text);

}  // namespace ostrel::run
