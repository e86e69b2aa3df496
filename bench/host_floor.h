/* The least that any node on the stand-in host can spend on one lookup message. */
#ifndef OSTREL_BENCH_HOST_FLOOR_H
#define OSTREL_BENCH_HOST_FLOOR_H

#include <stddef.h>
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

/* One element of a kept answer's results, in the order in which the floor made it: an
   Entry under the results, an attribute of the last entry named `text`, a Value of the last
   attribute holding `text`. */
typedef enum HostFloorItemKind {
  HOST_FLOOR_ENTRY,
  HOST_FLOOR_ATTRIBUTE,
  HOST_FLOOR_VALUE
} HostFloorItemKind;
typedef struct HostFloorItem {
  HostFloorItemKind kind;
  const CciChar *text; /* terminated; NULL for an entry */
  int length;
} HostFloorItem;

/* The same message built from an answer held in memory, with no directory: the question
   read from `input` as above, then the copy of the input and the `count` items under
   Request.Results, written, propagated on `out` and deleted. The answer is handed in: the
   floor looks nothing up by the question. 0 on success, -1 when a host call failed. */
int hostFloorAnswerMessage(CciMessage *input, const HostFloorItem *items, size_t count,
                           CciTerminal *out);

#ifdef __cplusplus
}
#endif

#endif
