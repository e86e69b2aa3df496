/* The least that any node on the stand-in host can spend on one lookup message. */
#ifndef OSTREL_BENCH_HOST_FLOOR_H
#define OSTREL_BENCH_HOST_FLOOR_H

#include "bench/bare_cycle.h"
#include "plugin/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One message as the node's benchmark configuration handles it, written straight on the
   host's C interface and libldap with nothing else: the search base and the filter read
   from Request.Query.Base and .Filter of `input`; the search (on `kept`, or on a connection
   of its own when that is NULL), walked in one pass; a new message holding a copy of the
   input with every entry as Entry, attribute and Value elements under Request.Results (the
   node's output with its defaults); written, propagated on `out` and deleted. Adds what it
   read to `tally`; 0 on success, -1 when a host call, the bind or the search failed. */
int hostFloorMessage(const BareDirectory *directory, struct ldap *kept, CciMessage *input,
                     CciTerminal *out, BareTally *tally);

#ifdef __cplusplus
}
#endif

#endif
