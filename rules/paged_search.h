// A search asked for in pages with the paged results control (RFC 2696).
#pragma once

#include "rules/directory_client.h"

namespace ostrel {

// The search of `request` in pages of `request.pageSize` entries on the one connection, the
// control passed with each request (never set on the handle), until the server's cookie is
// empty or it answers without the control (a server without paging sends the whole result at
// once). The bounds and the deadline in `progress` count over every page. A page whose cookie
// is the one before it, and more than MOST_EMPTY_PAGES_IN_A_ROW pages in a row without an
// entry, fail the search, whatever bounds are set. A paged search that fails leaves the
// connection unkept, since the server may still hold its pages.
int searchInPages(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                  ResultProgress &progress);

}  // namespace ostrel
