// Owners of what libldap hands out: each releases its resource with the client's own call.
#pragma once

#include <lber.h>
#include <ldap.h>

#include <memory>

#include "rules/socket_layers.h"

namespace ostrel {

// The unbind writes a last request to a peer that may have gone, so only through the node's
// socket layers.
struct LdapUnbind {
  void operator()(LDAP *handle) const noexcept { unbindQuietly(handle); }
};
struct LdapMessageFree {
  void operator()(LDAPMessage *result) const noexcept { ldap_msgfree(result); }
};
struct LdapMemFree {
  void operator()(void *block) const noexcept { ldap_memfree(block); }
};
// The position record's buffer belongs to the search result, hence the 0.
struct BerFreeRecordOnly {
  void operator()(BerElement *record) const noexcept { ber_free(record, 0); }
};

struct LdapControlFree {
  void operator()(LDAPControl *control) const noexcept { ldap_control_free(control); }
};
struct LdapControlsFree {
  void operator()(LDAPControl **controls) const noexcept { ldap_controls_free(controls); }
};
struct BerMemFree {
  void operator()(void *block) const noexcept { ber_memfree(block); }
};

using LdapConnection = std::unique_ptr<LDAP, LdapUnbind>;
using LdapSearchResult = std::unique_ptr<LDAPMessage, LdapMessageFree>;
using LdapPositionRecord = std::unique_ptr<BerElement, BerFreeRecordOnly>;
using LdapText = std::unique_ptr<char, LdapMemFree>;  // any text that libldap allocates
// The values array that ldap_get_attribute_ber gives; the values point into the result.
using LdapBerValues = std::unique_ptr<berval, LdapMemFree>;
using LdapControl = std::unique_ptr<LDAPControl, LdapControlFree>;
using LdapControls = std::unique_ptr<LDAPControl *, LdapControlsFree>;  // a null-ended array
using BerBytes = std::unique_ptr<char, BerMemFree>;  // the contents of a berval that lber made

}  // namespace ostrel
