// Follow-up searches for the rest of each attribute that came in ranges.
#pragma once

#include "rules/directory_client.h"

namespace ostrel {

// For every attribute of every entry in `state`'s result that came as "name;range=L-H", a
// base search of that entry on the same connection for "name;range=(H+1)-*", until a range
// ends in "*"; the parts are kept in `state.ranges` for the result tree. An attribute asked
// for with a range of its own in `request.attributes` is left as it came. A first range that
// does not start at 0 fails the search (the values before it would be missing), and so does a
// follow-up whose range does not start where it was asked to, or that brings no value before
// the last (each round must bring values, so a server cannot hold the node in rounds);
// `bounds` and the deadline in `progress` count every follow-up.
int retrieveRanges(DirectoryClient &state, const SearchRequest &request, const ResultBounds &bounds,
                   ResultProgress &progress);

}  // namespace ostrel
