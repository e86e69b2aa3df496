// "Server" and "Port" as the node turns them into what libldap opens.
#pragma once

namespace ostrel {

// Whether `server` holds an LDAP URL anywhere ("://"): then the whole list is opened as URLs.
bool holdsUrl(const char *server);

// "Server" is one host or LDAP URL, or several separated by blanks, tried in that order. The
// URL list that stands for it, newly allocated: a host item becomes an ldap:// URL, and
// `port`, when it is not 0, goes into each ldap or ldaps item that names no port (a colon
// with no digits after it counts as none); an ldapi:// socket path is left as it is. Items are
// separated by one blank. Null when no memory was left.
char *urlListWithPort(const char *server, int port);

}  // namespace ostrel
