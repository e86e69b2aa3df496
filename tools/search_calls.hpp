// The searches that libldap was asked for on this thread, the node's among them: the runner
// tells by them whether a message's answer came from the node's kept answers (no search) or
// from the directory.
#pragma once

namespace ostrel::run {

// The searches (ldap_search_ext and ldap_search_ext_s calls) made on the calling thread so
// far. The runner stands in for those two calls of libldap, exporting them alone, so that the
// module it loads calls them here first; each is counted and handed on to libldap unchanged.
unsigned long searchesOnThisThread();

}  // namespace ostrel::run
