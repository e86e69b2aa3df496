/* One message's directory work written straight on libldap: the yardstick for the node. */
#ifndef OSTREL_BENCH_BARE_CYCLE_H
#define OSTREL_BENCH_BARE_CYCLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* What a cycle read, so that the caller can check it did the same work as the node. */
typedef struct BareTally {
  long entries;
  long attributes;
  long values;
  long bytes;
} BareTally;

/* Init, protocol version 3, simple bind, subtree search for all attributes, every attribute
   and value read, unbind: as a C program that needs one lookup per message writes it. Adds
   what it read to `tally`; 0 on success, -1 when the init, the bind or the search failed. */
int bareCycle(const char *server, int port, const char *bindDn, const char *password,
              const char *base, const char *filter, BareTally *tally);

#ifdef __cplusplus
}
#endif

#endif
