// What a node of the class must enumerate, written out here as the contract it is, so that a
// change to the module's table shows as a failing test.
#pragma once

#include <string>
#include <vector>

namespace ostrel::testing_support {

// The nine, then the options appended behind them, in the order of the table.
inline const std::vector<std::u16string> NODE_ATTRIBUTE_NAMES_IN_ORDER = {u"Server",
                                                                          u"Port",
                                                                          u"BindDN",
                                                                          u"Password",
                                                                          u"SearchbaseElement",
                                                                          u"FilterElement",
                                                                          u"SearchResultsRoot",
                                                                          u"Searchbase",
                                                                          u"Filter",
                                                                          u"KeepConnections",
                                                                          u"Timeout",
                                                                          u"Scope",
                                                                          u"Attributes",
                                                                          u"SizeLimit",
                                                                          u"FilterTemplate",
                                                                          u"SearchbaseTemplate",
                                                                          u"TextEncoding",
                                                                          u"BinaryValues",
                                                                          u"IncludeDN",
                                                                          u"MaxResultBytes",
                                                                          u"StartTLS",
                                                                          u"ConnectionLifetime"};

// The options that count or switch; all others are text.
inline const std::vector<std::u16string> INTEGER_ATTRIBUTE_NAMES = {
    u"KeepConnections", u"Timeout",  u"SizeLimit",         u"IncludeDN",
    u"MaxResultBytes",  u"StartTLS", u"ConnectionLifetime"};

}  // namespace ostrel::testing_support
