"""The message cycle as a flow developer writes it in a scripting node with ldap3."""
from ldap3 import ALL_ATTRIBUTES, NONE, SUBTREE, Connection, Server

import peer_loop


def cycle(server, port, bind_dn, password, base, search_filter):
    # No schema read at each bind: the quickest form that ldap3 offers for a one-shot lookup.
    directory = Server(server, port=port, get_info=NONE)
    connection = Connection(directory, user=bind_dn, password=password, version=3)
    try:
        if not connection.bind():
            raise RuntimeError("bind failed")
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
    finally:
        connection.unbind()


if __name__ == "__main__":
    peer_loop.serve(cycle)
