/* The bare libldap cycle: init, bind, search, walk, unbind, nothing else. */
#define LDAP_DEPRECATED 1
#include "bench/bare_cycle.h"

#include <lber.h>
#include <ldap.h>
#include <stddef.h>

/* The walk that a C program writes with the classic calls: each attribute's values are
   fetched by its name, which libldap finds by scanning the entry again. */
static void readEntries(LDAP *connection, LDAPMessage *result, BareTally *tally) {
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != NULL;
       entry = ldap_next_entry(connection, entry)) {
    tally->entries++;
    BerElement *position = NULL;
    for (char *name = ldap_first_attribute(connection, entry, &position); name != NULL;
         name = ldap_next_attribute(connection, entry, position)) {
      tally->attributes++;
      struct berval **values = ldap_get_values_len(connection, entry, name);
      if (values != NULL) {
        for (size_t i = 0; values[i] != NULL; i++) {
          tally->values++;
          tally->bytes += (long)values[i]->bv_len;
        }
        ldap_value_free_len(values);
      }
      ldap_memfree(name);
    }
    if (position != NULL) {
      ber_free(position, 0);
    }
  }
}

int bareCycle(const char *server, int port, const char *bindDn, const char *password,
              const char *base, const char *filter, BareTally *tally) {
  LDAP *connection = ldap_init(server, port);
  if (connection == NULL) {
    return -1;
  }
  int version = LDAP_VERSION3;
  int rc = ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc == LDAP_OPT_SUCCESS) {
    rc = ldap_simple_bind_s(connection, bindDn, password);
  }
  LDAPMessage *result = NULL;
  if (rc == LDAP_SUCCESS) {
    rc = ldap_search_s(connection, base, LDAP_SCOPE_SUBTREE, filter, NULL, 0, &result);
  }
  if (rc == LDAP_SUCCESS) {
    readEntries(connection, result, tally);
  }
  /* A failed search may still have stored a result. */
  if (result != NULL) {
    ldap_msgfree(result);
  }
  ldap_unbind(connection);
  return rc == LDAP_SUCCESS ? 0 : -1;
}

LDAP *bareConnect(const char *server, int port, const char *bindDn, const char *password) {
  LDAP *connection = ldap_init(server, port);
  if (connection == NULL) {
    return NULL;
  }
  int version = LDAP_VERSION3;
  int rc = ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc == LDAP_OPT_SUCCESS) {
    rc = ldap_simple_bind_s(connection, bindDn, password);
  }
  if (rc != LDAP_SUCCESS) {
    ldap_unbind(connection);
    return NULL;
  }
  return connection;
}

int bareSearch(LDAP *connection, const char *base, const char *filter, BareTally *tally) {
  LDAPMessage *result = NULL;
  int rc = ldap_search_s(connection, base, LDAP_SCOPE_SUBTREE, filter, NULL, 0, &result);
  if (rc == LDAP_SUCCESS) {
    readEntries(connection, result, tally);
  }
  if (result != NULL) {
    ldap_msgfree(result);
  }
  return rc == LDAP_SUCCESS ? 0 : -1;
}

void bareDisconnect(LDAP *connection) { ldap_unbind(connection); }
