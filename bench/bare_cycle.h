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

/* The same work on a connection that the caller opened and bound once and keeps, as a
   program that holds its connection writes it: only the search and the walk per message. */
struct ldap;
/* Init, protocol version 3, simple bind; NULL when the init or the bind failed. */
struct ldap *bareConnect(const char *server, int port, const char *bindDn, const char *password);
/* Search and walk on `connection`; 0 on success, -1 when the search failed. */
int bareSearch(struct ldap *connection, const char *base, const char *filter, BareTally *tally);
void bareDisconnect(struct ldap *connection);

#ifdef __cplusplus
}
#endif

#endif
