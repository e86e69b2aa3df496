// The pages of one search, each asked for with the cookie of the one before.
#include "rules/paged_search.h"

#include <cstring>

#include "rules/result_bounds.h"

namespace ostrel {

namespace {

int searchPages(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                ResultProgress &progress) {
  LDAP *reader = messageReader(state);  // the controls are made and read without the connection
  BerBytes ownedCookie;
  berval cookie = {0, nullptr};  // empty: the first page
  int emptyPages = 0;
  for (;;) {
    const long long entriesBefore = progress.entries;
    LDAPControl *made = nullptr;
    // Not critical: a server that does not page answers as it would without the control.
    int code = ldap_create_page_control(reader, static_cast<ber_int_t>(request.pageSize), &cookie,
                                        0, &made);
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
    if (ldap_parse_pageresponse_control(reader, response, &estimate, &next) != LDAP_SUCCESS)
      return LDAP_DECODING_ERROR;
    BerBytes nextCookie(next.bv_val);
    if (next.bv_len == 0) return LDAP_SUCCESS;
    // A server that sends the same cookie again, or pages without end and without entries,
    // would hold the message for ever: such a search fails.
    if (next.bv_len == cookie.bv_len && std::memcmp(next.bv_val, cookie.bv_val, next.bv_len) == 0)
      return LDAP_PROTOCOL_ERROR;
    emptyPages = progress.entries == entriesBefore ? emptyPages + 1 : 0;
    if (emptyPages > MOST_EMPTY_PAGES_IN_A_ROW) return LDAP_PROTOCOL_ERROR;
    ownedCookie = std::move(nextCookie);
    cookie = next;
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
