"""The message cycle as a flow developer writes it in a scripting node with python-ldap."""
import ldap

import peer_loop


def search(connection, base, search_filter):
    entries = connection.search_s(base, ldap.SCOPE_SUBTREE, search_filter)
    values = 0
    for _dn, attributes in entries:
        for found in attributes.values():
            values += len(found)
    return len(entries), values


def connect(server, port, bind_dn, password):
    connection = ldap.initialize(f"ldap://{server}:{port}")
    connection.protocol_version = ldap.VERSION3
    connection.simple_bind_s(bind_dn, password)
    return connection


def cycle(server, port, bind_dn, password, base, search_filter):
    connection = connect(server, port, bind_dn, password)
    try:
        return search(connection, base, search_filter)
    finally:
        connection.unbind_s()


# A module-level client, bound at the first message, as a scripting node keeps one.
kept = None


def kept_cycle(server, port, bind_dn, password, base, search_filter):
    global kept
    if kept is None:
        kept = connect(server, port, bind_dn, password)
    return search(kept, base, search_filter)


if __name__ == "__main__":
    peer_loop.serve(cycle, kept_cycle)
