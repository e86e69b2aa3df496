/* The bare libldap cycle: init, bind, search, walk, unbind, nothing else. */
#include "bench/bare_cycle.h"

#include <lber.h>
#include <ldap.h>
#include <stddef.h>

/* Runs one LDAP lookup and hands its result to a walk that the caller chooses. bareCycle goes
   through bareConnect, bareSearch and bareDisconnect in that order, while a caller that keeps its
   connection repeats bareSearch alone between the other two. bareSearch frees the result as soon
   as the walk returns, so a walk must not keep pointers into it. Both walks add to the tally
   behind `state` without clearing it, so the caller zeroes it first. */
void walkByName(LDAP *connection, LDAPMessage *result, void *state) {
  BareTally *tally = state;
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
    /* The zero leaves the underlying buffer alone: it belongs to the result message, and only the
       decoding position is freed here. */
    if (position != NULL) {
      ber_free(position, 0);
    }
  }
}

void walkOnePass(LDAP *connection, LDAPMessage *result, void *state) {
  BareTally *tally = state;
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != NULL;
       entry = ldap_next_entry(connection, entry)) {
    tally->entries++;
    BerElement *position = NULL;
    struct berval dn = {0, NULL};
    if (ldap_get_dn_ber(connection, entry, &position, &dn) == LDAP_SUCCESS) {
      for (;;) {
        struct berval name = {0, NULL};
        struct berval *values = NULL;
        int rc = ldap_get_attribute_ber(connection, entry, position, &name, &values);
        /* A success with no name marks the end of the entry's attributes. */
        if (rc != LDAP_SUCCESS || name.bv_val == NULL) {
          break;
        }
        tally->attributes++;
        for (size_t i = 0; values != NULL && values[i].bv_val != NULL; i++) {
          tally->values++;
          tally->bytes += (long)values[i].bv_len;
        }
        /* Only the array was allocated: the values, like the name and the DN, point into the
           message, so freeing them one by one would corrupt it. */
        ber_memfree(values);
      }
    }
    if (position != NULL) {
      ber_free(position, 0);
    }
  }
}

LDAP *bareConnect(const BareDirectory *directory) {
  LDAP *connection = ldap_init(directory->server, directory->port);
  if (connection == NULL) {
    return NULL;
  }
  int version = LDAP_VERSION3;
  int rc = ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc == LDAP_OPT_SUCCESS) {
    rc = ldap_simple_bind_s(connection, directory->bindDn, directory->password);
  }
  /* Both libraries' success codes are 0, so this one test catches a failed option as well as a
     failed bind. The unbind also releases a handle that never got bound. */
  if (rc != LDAP_SUCCESS) {
    ldap_unbind(connection);
    return NULL;
  }
  return connection;
}

void bareDisconnect(LDAP *connection) { ldap_unbind(connection); }

int bareSearch(LDAP *connection, const char *base, const char *filter, BareWalk walk, void *state) {
  LDAPMessage *result = NULL;
  int rc = ldap_search_s(connection, base, LDAP_SCOPE_SUBTREE, filter, NULL, 0, &result);
  if (rc == LDAP_SUCCESS) {
    walk(connection, result, state);
  }
  /* A failed search may still have stored a result. */
  if (result != NULL) {
    ldap_msgfree(result);
  }
  return rc == LDAP_SUCCESS ? 0 : -1;
}

int bareCycle(const BareDirectory *directory, const char *base, const char *filter, BareWalk walk,
              void *state) {
  LDAP *connection = bareConnect(directory);
  if (connection == NULL) {
    return -1;
  }
  int rc = bareSearch(connection, base, filter, walk, state);
  /* The walk has finished and the result is freed by now, so nothing still depends on the
     connection. It is closed whether or not the search succeeded. */
  bareDisconnect(connection);
  return rc;
}
