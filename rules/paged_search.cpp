// The pages of one search, each asked for with the cookie of the one before.
#include "rules/paged_search.h"

namespace ostrel {

namespace {

int searchPages(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                ResultProgress &progress) {
  LDAP *connection = state.connection.get();
  BerBytes ownedCookie;
  berval cookie = {0, nullptr};  // empty: the first page
  for (;;) {
    LDAPControl *made = nullptr;
    // Not critical: a server that does not page answers as it would without the control.
    int code = ldap_create_page_control(connection, static_cast<ber_int_t>(request.pageSize),
                                        &cookie, 0, &made);
    LdapControl page(made);
    if (code != LDAP_SUCCESS) return code;
    LDAPControl *controls[] = {page.get(), nullptr};
    LDAPControl **answered = nullptr;
    code = readSearchRequest(state, request, bounds, controls, progress, clientResultSink(state),
                             &answered);
    LdapControls answer(answered);
    if (code != LDAP_SUCCESS) return code;
    LDAPControl *response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, answer.get(), nullptr);
    if (response == nullptr) return LDAP_SUCCESS;
    ber_int_t estimate = 0;
    berval next = {0, nullptr};
    if (ldap_parse_pageresponse_control(connection, response, &estimate, &next) != LDAP_SUCCESS)
      return LDAP_DECODING_ERROR;
    ownedCookie.reset(next.bv_val);
    cookie = next;
    if (cookie.bv_len == 0) return LDAP_SUCCESS;
  }
}

}  // namespace

int searchInPages(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                  ResultProgress &progress) {
  int code = searchPages(state, request, bounds, progress);
  if (code != LDAP_SUCCESS) state.abandoned = true;
  return code;
}

}  // namespace ostrel
