// The node's bounds on a result as it arrives: SizeLimit counted and MaxResultBytes summed over
// the entries received, and MaxResultBytes on the wire.
#pragma once

#include <lber.h>
#include <ldap.h>

namespace ostrel {

// The size limit asked of the server: a limit of 0 asks for none of the node's own, so the
// handle's applies (libldap's default or ldap.conf's).
inline int askedSizeLimit(int sizeLimit) { return sizeLimit > 0 ? sizeLimit : -1; }

// Whether a result of `entries` entries and `bytes` bytes so far has gone past the bounds (0 is
// none): then the node gives it up and counts the search as failed, LDAP_SIZELIMIT_EXCEEDED.
inline bool pastResultBounds(long long entries, long long bytes, int sizeLimit,
                             long long maxResultBytes) {
  return (sizeLimit > 0 && entries > sizeLimit) || (maxResultBytes > 0 && bytes > maxResultBytes);
}

// Pages in a row without an entry that a paged search takes before it fails. A server that
// pages honestly brings entries now and then: Active Directory may end a page early, even
// empty, when it has spent the page's budget (its query policy's limits, such as
// MaxQueryDuration) on entries that do not match, and goes on where it stopped with the next
// page, so a sparse search over a large directory shows a few such pages in a row, each one
// costly to the server. A hundred in a row is a server that would page without end; with no
// Timeout, SizeLimit or MaxResultBytes, this and a cookie that repeats are what end such a
// search.
enum : int { MOST_EMPTY_PAGES_IN_A_ROW = 100 };

// The bytes that an entry brought: its name and the encoded attributes behind it.
long long entryBytes(LDAP *connection, LDAPMessage *entry);

// The largest protocol message the connection takes in: libldap reads a whole message before
// the node sees any of it, so the bound on the result's bytes is also set on the wire. 0 sets
// none. False when the handle refused it.
bool setLargestMessage(LDAP *connection, long long maxResultBytes);

}  // namespace ostrel
