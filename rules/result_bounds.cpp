// The measures behind the result bounds, read from libldap's messages.
#include "rules/result_bounds.h"

#include <memory>

namespace ostrel {

namespace {

// The position record's buffer belongs to the search result, hence the 0.
struct BerFreeRecordOnly {
  void operator()(BerElement *record) const noexcept { ber_free(record, 0); }
};

}  // namespace

long long entryBytes(LDAP *connection, LDAPMessage *entry) {
  BerElement *record = nullptr;
  berval name = {0, nullptr};
  if (ldap_get_dn_ber(connection, entry, &record, &name) != LDAP_SUCCESS) return 0;
  std::unique_ptr<BerElement, BerFreeRecordOnly> position{record};
  ber_len_t remaining = 0;
  ber_get_option(position.get(), LBER_OPT_BER_REMAINING_BYTES, &remaining);
  return static_cast<long long>(name.bv_len) + static_cast<long long>(remaining);
}

bool setLargestMessage(LDAP *connection, long long maxResultBytes) {
  if (maxResultBytes <= 0) return true;
  Sockbuf *buffer = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS ||
      buffer == nullptr) {
    return false;
  }
  ber_len_t largest = static_cast<ber_len_t>(maxResultBytes);
  return ber_sockbuf_ctrl(buffer, LBER_SB_OPT_SET_MAX_INCOMING, &largest) == 1;
}

}  // namespace ostrel
