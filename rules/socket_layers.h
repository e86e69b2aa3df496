// The I/O layers that the node puts under every directory connection it opens.
#pragma once

#include <lber.h>
#include <ldap.h>

namespace ostrel {

// libldap writes to its socket with plain write(2), so a peer that reset the connection
// raises SIGPIPE, whose default action ends the broker and every flow in it; the module may
// not change that process-wide. These layers sit at the socket, under any TLS or SASL layer:
// one writes with send(2) and MSG_NOSIGNAL, so that such a write fails with EPIPE, which
// libldap reports as a broken connection; above it libldap's own read-ahead, which takes a
// whole answer in one read where the client would read its header and body apart.

// Puts the layers on a connected socket buffer, once; false when they could not be added
// (no memory), and then the connection must not be used.
bool addSocketLayers(Sockbuf *buffer);

// Has libldap put the layers on every connection that it opens for `connection` from now
// on, before any byte is written there; false when the handle took no callback.
bool addSocketLayersOnConnect(LDAP *connection);

// Whether `buffer` writes through the node's layer.
bool hasSocketLayers(Sockbuf *buffer);

// Unbinds `handle` through the layer (the unbind writes a last request to a peer that may have
// gone): a handle that some other code connected gets the layer for that write, and where
// there is no memory for it the socket is closed without the request.
void unbindQuietly(LDAP *handle) noexcept;

}  // namespace ostrel
