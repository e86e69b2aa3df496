// Counts the directory connections that the module opens and ends, seen from the test process.
#pragma once

#include <cstddef>

namespace ostrel::testing {

struct LdapConnectionCount {
  std::size_t opened = 0;
  std::size_t unbound = 0;
  std::size_t bound = 0;  // simple binds made
  std::size_t live() const { return opened - unbound; }
};

// Totals since the process started; the counter interposes libldap's open and unbind calls.
LdapConnectionCount ldapConnectionCount();

}  // namespace ostrel::testing
