/* One message's directory work written straight on libldap: the yardsticks for the node. */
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

/* Where the directory is and whom to bind as. */
typedef struct BareDirectory {
  const char *server;
  int port;
  const char *bindDn;
  const char *password;
} BareDirectory;

struct ldap;
struct ldapmsg;

/* What a cycle does with a search's result: `state` is the walk's own (a BareTally for the
   two walks below). */
typedef void (*BareWalk)(struct ldap *connection, struct ldapmsg *result, void *state);

/* The walk that a typical C client writes with the classic calls: each attribute's values
   fetched by its name (ldap_get_values_len), which scans the entry again. */
void walkByName(struct ldap *connection, struct ldapmsg *result, void *tally);
/* The least walk there is: one pass over each entry (ldap_get_attribute_ber), every value
   counted, nothing kept. */
void walkOnePass(struct ldap *connection, struct ldapmsg *result, void *tally);

/* Init, protocol version 3, simple bind; NULL when the init or the bind failed. */
struct ldap *bareConnect(const BareDirectory *directory);
void bareDisconnect(struct ldap *connection);
/* Subtree search for all attributes on `connection`, and `walk` over its result; 0 on
   success, -1 when the search failed. */
int bareSearch(struct ldap *connection, const char *base, const char *filter, BareWalk walk,
               void *state);
/* Connect, search and walk, unbind: as a C program that needs one lookup per message
   writes it. 0 on success, -1 when the init, the bind or the search failed. */
int bareCycle(const BareDirectory *directory, const char *base, const char *filter, BareWalk walk,
              void *state);

#ifdef __cplusplus
}
#endif

#endif
