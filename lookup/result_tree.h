// The entries of a search result as "Entry", attribute and "Value" elements of a message.
#pragma once

#include "lookup/ldap_holders.h"
#include "plugin/host_interface.h"

namespace ostrel {

// One "Entry" element per entry of `result` under `resultsElement`, with its attributes and
// their "Value" elements. False when a wide copy could not be made: the walk stops there.
bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result,
                         CciElement *resultsElement);

}  // namespace ostrel
