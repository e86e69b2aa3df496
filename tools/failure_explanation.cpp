// The node's connect, StartTLS, bind and search, made once more through libldap, with the
// node's options, to learn the reason.
#define LDAP_DEPRECATED 1
#include "tools/failure_explanation.hpp"

#include <lber.h>
#include <ldap.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

struct Unbind {
  void operator()(LDAP *handle) const noexcept { ldap_unbind_ext_s(handle, nullptr, nullptr); }
};
struct MessageFree {
  void operator()(LDAPMessage *message) const noexcept { ldap_msgfree(message); }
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

bool isUrl(std::string_view text) { return text.find("://") != std::string_view::npos; }

// One item of a Server list as the node writes it into its URL list: a host name as ldap://,
// the port put into an item that names none (a colon without digits after it names none).
std::string urlWithPort(std::string_view item, int port) {
  const std::string portText = port != 0 ? ":" + std::to_string(port) : "";
  if (!isUrl(item))
    return "ldap://" + std::string(item) + (item.find(':') == item.npos ? portText : "");
  const std::size_t start = item.find("://") + 3;
  const std::size_t end = std::min(item.find_first_of("/?", start), item.size());
  // An IPv6 address's colons are its own: the port's colon comes after its "]".
  const std::size_t from = item.substr(start, 1) == "[" ? item.find(']', start) : start;
  std::size_t colon = end;
  if (from < end)
    if (const std::size_t last = item.rfind(':', end - 1); last != item.npos && last >= from)
      colon = last;
  // A socket path, which has no port.
  const bool local = item.size() >= 6 && strncasecmp(item.data(), "ldapi:", 6) == 0;
  if (colon + 1 < end || local) return std::string(item);
  return std::string(item.substr(0, colon)) + portText + std::string(item.substr(end));
}

// As the node opens it: host names (no URL anywhere) with ldap_init at the port, otherwise
// each item as a URL with the port put in, the list with ldap_initialize.
Connection open(const std::string &server, int port, int &code) {
  code = LDAP_SUCCESS;
  if (!isUrl(server)) return Connection(ldap_init(server.c_str(), port));
  std::string list;
  const char *const blanks = " \t";
  for (std::size_t at = server.find_first_not_of(blanks); at != std::string::npos;) {
    const std::size_t end = server.find_first_of(blanks, at);
    list += (list.empty() ? "" : " ") +
            urlWithPort(std::string_view(server).substr(at, end - at), port);
    at = server.find_first_not_of(blanks, end);
  }
  LDAP *handle = nullptr;
  code = ldap_initialize(&handle, list.c_str());
  Connection connection(handle);
  if (code != LDAP_SUCCESS) connection.reset();
  return connection;
}

// The node's options on a new handle: LDAP v3, no referral chased, its own time-out when it
// has one, and with a network time-out in force (its own or libldap's) a connect that waits
// in poll within it. Whether the connect is asynchronous is given back.
bool prepare(LDAP *connection, int timeoutSeconds, bool &async) {
  int version = LDAP_VERSION3;
  if (ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS)
    return false;
  if (timeoutSeconds > 0) {
    const timeval bound = {timeoutSeconds, 0};
    if (ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS ||
        ldap_set_option(connection, LDAP_OPT_TIMEOUT, &bound) != LDAP_OPT_SUCCESS)
      return false;
  }
  timeval *bound = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS)
    return false;
  async = bound != nullptr;
  ldap_memfree(bound);
  return !async ||
         ldap_set_option(connection, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON) == LDAP_OPT_SUCCESS;
}

int scopeOf(SearchScope scope) {
  switch (scope) {
    case SearchScope::OneLevel:
      return LDAP_SCOPE_ONELEVEL;
    case SearchScope::Base:
      return LDAP_SCOPE_BASE;
    case SearchScope::Subtree:
      break;
  }
  return LDAP_SCOPE_SUBTREE;
}

// Which texts a template gives, and which attribute holds it.
std::string templatedTexts(const SearchTexts &texts) {
  const std::string base = toUtf8(NODE_ATTRIBUTE_NAMES[SEARCHBASE_TEMPLATE]);
  const std::string filter = toUtf8(NODE_ATTRIBUTE_NAMES[FILTER_TEMPLATE]);
  if (!texts.filterFromTemplate) return "search base comes from a template (" + base + ")";
  if (!texts.baseFromTemplate) return "filter comes from a template (" + filter + ")";
  return "search base and filter come from templates (" + base + ", " + filter + ")";
}

// The search as the node asks for it, and how it ended: a result with more entries than the
// size limit fails, as the node's count stops it.
std::string repeatSearch(LDAP *connection, const SearchTexts &texts) {
  std::vector<char *> attributes;
  for (const std::string &name : texts.attributes)
    attributes.push_back(const_cast<char *>(name.c_str()));
  attributes.push_back(nullptr);
  LDAPMessage *result = nullptr;
  int code = ldap_search_ext_s(
      connection, texts.base.narrow.c_str(), scopeOf(texts.scope), texts.filter.narrow.c_str(),
      texts.attributes.empty() ? nullptr : attributes.data(), 0, nullptr, nullptr, nullptr,
      texts.sizeLimit > 0 ? texts.sizeLimit : -1, &result);
  const std::unique_ptr<LDAPMessage, MessageFree> owned(result);
  if (code == LDAP_SUCCESS && texts.sizeLimit > 0 &&
      ldap_count_entries(connection, result) > texts.sizeLimit)
    code = LDAP_SIZELIMIT_EXCEEDED;
  if (code == LDAP_FILTER_ERROR) return reason("filter", code);
  if (code != LDAP_SUCCESS) return reason("search", code);
  if (texts.maxResultBytes > 0)
    return "search: succeeded when repeated; its result may have passed MaxResultBytes (" +
           std::to_string(texts.maxResultBytes) + "), which sends the message to failure";
  return "the lookup succeeded when repeated: the directory's answer has changed since";
}

}  // namespace

std::string explainFailure(const SearchTexts &texts) {
  SigpipeBlocked quiet;
  int code = LDAP_SUCCESS;
  const Connection connection = open(texts.server, portNumberOf(texts.port), code);
  if (!connection)
    return code != LDAP_SUCCESS ? reason("connect", code)
                                : "connect: libldap takes no connection to that server text";
  bool async = false;
  if (!prepare(connection.get(), texts.timeoutSeconds, async))
    return "connect: libldap refused the node's connection options";
  // The node connects within its bind; done apart here, a connection failure is told as one.
  // An asynchronous connect is still under way when it returns, so a server that cannot be
  // reached shows only at the next step, and is told as a failed connect there.
  if ((code = ldap_connect(connection.get())) != LDAP_SUCCESS) return reason("connect", code);
  const auto step = [async](const char *name, int failure) {
    return reason(async && failure == LDAP_SERVER_DOWN ? "connect" : name, failure);
  };
  // A server reached through ldaps:// has TLS from the start.
  if (texts.startTls && !ldap_tls_inplace(connection.get()) &&
      (code = ldap_start_tls_s(connection.get(), nullptr, nullptr)) != LDAP_SUCCESS)
    return step("starttls", code);
  code = ldap_simple_bind_s(connection.get(), texts.bindDn.c_str(), texts.password.c_str());
  if (code != LDAP_SUCCESS) return step("bind", code);
  if (texts.baseFromTemplate || texts.filterFromTemplate)
    return "search: not repeated, because its " + templatedTexts(texts) +
           "; the connection and the bind succeeded";
  return repeatSearch(connection.get(), texts);
}

}  // namespace ostrel::run
