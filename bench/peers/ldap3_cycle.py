"""The message cycle as a flow developer writes it in a scripting node with ldap3."""
from ldap3 import ALL_ATTRIBUTES, NONE, SUBTREE, Connection, Server

import peer_loop


def connect(server, port, bind_dn, password):
    # No schema read at each bind: the quickest form that ldap3 offers for a one-shot lookup.
    directory = Server(server, port=port, get_info=NONE)
    connection = Connection(directory, user=bind_dn, password=password, version=3)
    if not connection.bind():
        connection.unbind()
        raise RuntimeError("bind failed")
    return connection


def search(connection, base, search_filter):
    if not connection.search(base, search_filter, search_scope=SUBTREE,
                             attributes=ALL_ATTRIBUTES):
        raise RuntimeError("search failed")
    entries = values = 0
    for response in connection.response:
        if response["type"] == "searchResEntry":
            entries += 1
            for found in response["attributes"].values():
                values += len(found) if isinstance(found, list) else 1
    return entries, values


def cycle(server, port, bind_dn, password, base, search_filter):
    connection = connect(server, port, bind_dn, password)
    try:
        return search(connection, base, search_filter)
    finally:
        connection.unbind()


# A module-level connection, bound at the first message, as a scripting node keeps one.
kept = None


def kept_cycle(server, port, bind_dn, password, base, search_filter):
    global kept
    if kept is None:
        kept = connect(server, port, bind_dn, password)
    return search(kept, base, search_filter)


if __name__ == "__main__":
    peer_loop.serve(cycle, kept_cycle)
