// The node's directory work for one message, worked out by the node's own rules (rules/, text/):
// the texts it sends (the attributes, the search base and filter found in the message by the
// dotted paths of SearchbaseElement and FilterElement or filled from a template, each in the
// node's encoding) and the options that change the connection, the bind and the search.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "plugin/ostrel_node.h"
#include "rules/search_plan_options.h"
#include "rules/template_expansion.h"

namespace ostrel::run {

// The node's attributes as set, wide, by their place in the node's table; unset ones are
// empty.
struct SearchSettings {
  std::array<std::u16string, NODE_ATTRIBUTE_COUNT> values;
  const std::u16string &operator[](NodeAttribute attribute) const { return values[attribute]; }
};

// A search base or filter as the node sends it, in its encoding.
struct ChosenText {
  std::string narrow;
  bool fromMessage = false;      // an element of the message gave it
  std::size_t messageUnits = 0;  // the length of that element's value, before any cut
  // A template gave it: how its filling ended, and where it stopped (the placeholder or the
  // brace, in UTF-8) when it did not fill.
  bool fromTemplate = false;
  TemplateOutcome filled = TEMPLATE_EXPANDED;
  std::string stoppedAt;
  std::u16string templateText;  // the template as the node keeps it
  TemplateSpan problem{0, 0};   // where in it the filling stopped
};

struct SearchTexts {
  std::string server, bindDn, password;
  int port = 0;  // as the node reads the Port text
  ChosenText base, filter;
  bool utf8 = false;       // TextEncoding = UTF-8: the texts are UTF-8, else one byte a unit
  int timeoutSeconds = 0;  // 0: libldap's own bounds
  bool startTls = false;
  std::vector<std::string> attributes;  // none: all
  int maxResultBytes = 0;               // 0: none
  PlanOptions options;                  // scope, SizeLimit, PageSize, ranges, the bind method
  // The TLS files that the node sets on each connection, as it names them (UTF-8); empty
  // leaves libldap's settings.
  std::string clientCertificate, clientKey, caCertificates;
};

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message);

// Warnings, one line each ("warning: ..."), for values that the message gave and the node
// cuts: it reads ELEMENT_VALUE_CAPACITY units of an element's value.
std::vector<std::string> cutValueWarnings(const SearchTexts &texts);

// A text that the node sends, readable: UTF-8 whatever its encoding.
std::string shownText(const std::string &narrow, bool utf8);

}  // namespace ostrel::run
