"""The message cycle as a flow developer writes it in a scripting node with python-ldap."""
import ldap

import peer_loop


def cycle(server, port, bind_dn, password, base, search_filter):
    connection = ldap.initialize(f"ldap://{server}:{port}")
    try:
        connection.protocol_version = ldap.VERSION3
        connection.simple_bind_s(bind_dn, password)
        entries = connection.search_s(base, ldap.SCOPE_SUBTREE, search_filter)
        values = 0
        for _dn, attributes in entries:
            for found in attributes.values():
                values += len(found)
        return len(entries), values
    finally:
        connection.unbind_s()


if __name__ == "__main__":
    peer_loop.serve(cycle)
