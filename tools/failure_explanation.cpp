// The node's connect, bind and search, made once more through libldap to learn the reason.
#define LDAP_DEPRECATED 1
#include "tools/failure_explanation.hpp"

#include <lber.h>
#include <ldap.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>
#include <memory>

namespace ostrel::run {

namespace {

struct Unbind {
  void operator()(LDAP *handle) const noexcept { ldap_unbind_ext_s(handle, nullptr, nullptr); }
};
struct MessageFree {
  void operator()(LDAPMessage *message) const noexcept { ldap_msgfree(message); }
};
struct UrlFree {
  void operator()(LDAPURLDesc *description) const noexcept { ldap_free_urldesc(description); }
};
struct MemFree {
  void operator()(char *text) const noexcept { ldap_memfree(text); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;

// A directory that reset the connection must not end the run: SIGPIPE is held off this
// thread while libldap writes, and one that came meanwhile is taken before the mask returns.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeBlocked() {
    if (!blocked_) return;
    const timespec noWait = {0, 0};
    sigtimedwait(&pipe_, nullptr, &noWait);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked &) = delete;
  SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool blocked_ = false;
};

std::string reason(const char *step, int code) {
  return std::string(step) + ": " + ldap_err2string(code) + " (" + std::to_string(code) + ")";
}

// Whether the URL's host part names a port (libldap's parser fills in the scheme's default).
bool namesPort(const std::string &url) {
  const std::size_t host = url.find("://") + 3;
  const std::string authority = url.substr(host, url.find_first_of("/?", host) - host);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close != std::string::npos && close + 1 < authority.size() &&
           authority[close + 1] == ':';
  }
  return authority.find(':') != std::string::npos;
}

// As the node opens it: a host name with ldap_init at the port, an LDAP URL with
// ldap_initialize, the port put into a URL that names none.
Connection open(const std::string &server, int port, int &code) {
  code = LDAP_SUCCESS;
  if (server.find("://") == std::string::npos) return Connection(ldap_init(server.c_str(), port));
  std::string url = server;
  LDAPURLDesc *parsed = nullptr;
  if (port != 0 && !namesPort(server) &&
      ldap_url_parse(server.c_str(), &parsed) == LDAP_URL_SUCCESS) {
    std::unique_ptr<LDAPURLDesc, UrlFree> description(parsed);
    if (std::strcmp(description->lud_scheme, "ldapi") != 0) {
      description->lud_port = port;
      std::unique_ptr<char, MemFree> withPort(ldap_url_desc2str(description.get()));
      if (withPort) url = withPort.get();
    }
  }
  LDAP *handle = nullptr;
  code = ldap_initialize(&handle, url.c_str());
  Connection connection(handle);
  if (code != LDAP_SUCCESS) connection.reset();
  return connection;
}

}  // namespace

std::string explainFailure(const SearchTexts &texts) {
  SigpipeBlocked quiet;
  int code = LDAP_SUCCESS;
  const Connection connection = open(texts.server, portNumberOf(texts.port), code);
  if (!connection)
    return code != LDAP_SUCCESS ? reason("connect", code)
                                : "connect: libldap takes no connection to that server text";
  int version = LDAP_VERSION3;
  ldap_set_option(connection.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  // The node connects within its bind; done apart here, a connection failure is told as one.
  if ((code = ldap_connect(connection.get())) != LDAP_SUCCESS) return reason("connect", code);
  code = ldap_simple_bind_s(connection.get(), texts.bindDn.c_str(), texts.password.c_str());
  if (code != LDAP_SUCCESS) return reason("bind", code);
  LDAPMessage *result = nullptr;
  code = ldap_search_s(connection.get(), texts.base.narrow.c_str(), LDAP_SCOPE_SUBTREE,
                       texts.filter.narrow.c_str(), nullptr, 0, &result);
  const std::unique_ptr<LDAPMessage, MessageFree> owned(result);
  if (code == LDAP_FILTER_ERROR) return reason("filter", code);
  if (code != LDAP_SUCCESS) return reason("search", code);
  return "the lookup succeeded when repeated: the directory's answer has changed since";
}

}  // namespace ostrel::run
