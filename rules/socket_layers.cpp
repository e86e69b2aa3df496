// A write layer that never raises SIGPIPE, and libldap's read-ahead, on each connection.
#include "rules/socket_layers.h"

#include <sys/socket.h>

#include <cerrno>

namespace ostrel {

namespace {

enum : int {
  // Above the socket's own layer (which libldap adds at the provider level, and may add
  // after the connect callback has run) and below TLS at the transport level.
  NO_SIGNAL_LEVEL = LBER_SBIOD_LEVEL_PROVIDER + 1,
  READ_AHEAD_LEVEL = LBER_SBIOD_LEVEL_PROVIDER + 2,
};

ber_slen_t readBelow(Sockbuf_IO_Desc *layer, void *buffer, ber_len_t length) {
  return LBER_SBIOD_READ_NEXT(layer, buffer, length);
}

// The write itself, in place of the socket layer's: no layer below this one is written to.
ber_slen_t sendWithoutSignal(Sockbuf_IO_Desc *layer, void *buffer, ber_len_t length) {
  ber_socket_t descriptor = -1;
  if (ber_sockbuf_ctrl(layer->sbiod_sb, LBER_SB_OPT_GET_FD, &descriptor) != 1 || descriptor == -1) {
    errno = EBADF;
    return -1;
  }
  return send(descriptor, buffer, length, MSG_NOSIGNAL);
}

int controlBelow(Sockbuf_IO_Desc *layer, int option, void *argument) {
  return LBER_SBIOD_CTRL_NEXT(layer, option, argument);
}

Sockbuf_IO NO_SIGNAL_WRITES = {
    nullptr,            // sbi_setup: the layer keeps nothing of its own
    nullptr,            // sbi_remove
    controlBelow,       // sbi_ctrl
    readBelow,          // sbi_read
    sendWithoutSignal,  // sbi_write
    nullptr,            // sbi_close: the socket's own layer closes it
};

int addOnConnect(LDAP *, Sockbuf *buffer, LDAPURLDesc *, sockaddr *, ldap_conncb *) {
  return addSocketLayers(buffer) ? 0 : -1;
}

void removeOnClose(LDAP *, Sockbuf *, ldap_conncb *) {}

// libldap keeps a pointer to the callback for as long as the handle lives.
ldap_conncb ADD_ON_CONNECT = {addOnConnect, removeOnClose, nullptr};

bool hasLayer(Sockbuf *buffer, Sockbuf_IO *layer) {
  return ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, layer) == 1;
}

// The one layer that a write needs.

bool addNoSignalWrites(Sockbuf *buffer) {
  return hasLayer(buffer, &NO_SIGNAL_WRITES) ||
         ber_sockbuf_add_io(buffer, &NO_SIGNAL_WRITES, NO_SIGNAL_LEVEL, nullptr) == 0;
}

}  // namespace

bool addSocketLayers(Sockbuf *buffer) {
  if (buffer == nullptr || !addNoSignalWrites(buffer)) return false;
  // Only a cost saved: a connection that cannot have it reads as it would without.
  if (!hasLayer(buffer, &ber_sockbuf_io_readahead))
    ber_sockbuf_add_io(buffer, &ber_sockbuf_io_readahead, READ_AHEAD_LEVEL, nullptr);
  return true;
}

bool addSocketLayersOnConnect(LDAP *connection) {
  return ldap_set_option(connection, LDAP_OPT_CONNECT_CB, &ADD_ON_CONNECT) == LDAP_OPT_SUCCESS;
}

bool hasSocketLayers(Sockbuf *buffer) {
  return buffer != nullptr && hasLayer(buffer, &NO_SIGNAL_WRITES);
}

void unbindQuietly(LDAP *handle) noexcept {
  Sockbuf *buffer = nullptr;
  ber_socket_t descriptor = -1;
  if (ldap_get_option(handle, LDAP_OPT_SOCKBUF, &buffer) == LDAP_OPT_SUCCESS && buffer != nullptr &&
      ber_sockbuf_ctrl(buffer, LBER_SB_OPT_GET_FD, &descriptor) == 1 &&
      !addNoSignalWrites(buffer)) {
    ldap_destroy(handle);
    return;
  }
  ldap_unbind(handle);
}

}  // namespace ostrel
