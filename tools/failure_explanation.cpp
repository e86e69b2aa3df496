// The node's connect, StartTLS, bind and search, made once more through libldap, with the
// node's options, to learn the reason.
#define LDAP_DEPRECATED 1
#include "tools/failure_explanation.hpp"

#include <lber.h>
#include <ldap.h>
#include <time.h>

#include <memory>
#include <string_view>
#include <vector>

#include "rules/result_bounds.h"
#include "rules/sasl_bind.h"
#include "rules/server_list.h"
#include "rules/socket_layers.h"
#include "rules/tls_files.h"
#include "text/text_conversion.h"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// A directory that reset the connection must not end the run: the unbind, like every other
// write, goes through the node's socket layers.
struct Unbind {
  void operator()(LDAP *handle) const noexcept { unbindQuietly(handle); }
};
struct MessageFree {
  void operator()(LDAPMessage *message) const noexcept { ldap_msgfree(message); }
};
using Connection = std::unique_ptr<LDAP, Unbind>;

std::string reason(const char *step, int code) {
  return std::string(step) + ": " + ldap_err2string(code) + " (" + std::to_string(code) + ")";
}

// As the node opens it: host names (no URL anywhere) with ldap_init at the port, otherwise
// the node's URL list with ldap_initialize.
Connection open(const std::string &server, int port, int &code) {
  code = LDAP_SUCCESS;
  if (!holdsUrl(server.c_str())) return Connection(ldap_init(server.c_str(), port));
  const NarrowCopy list(urlListWithPort(server.c_str(), port));
  if (!list) throw std::bad_alloc();
  LDAP *handle = nullptr;
  code = ldap_initialize(&handle, list.get());
  Connection connection(handle);
  if (code != LDAP_SUCCESS) connection.reset();
  return connection;
}

// The node's options on a new handle: LDAP v3, no referral chased, its socket layers, its own
// time-out when it has one, MaxResultBytes on the wire, and with a network time-out in force
// (its own or libldap's) a connect that waits in poll within it. Whether the connect is
// asynchronous is given back.
bool prepare(LDAP *connection, int timeoutSeconds, long long maxResultBytes, bool &async) {
  int version = LDAP_VERSION3;
  if (ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
      !addSocketLayersOnConnect(connection) || !setLargestMessage(connection, maxResultBytes))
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

long long monotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The filled texts, told with the outcome of a search that a template gave a text to.
std::string filledTexts(const SearchTexts &texts) {
  if (!texts.base.fromTemplate && !texts.filter.fromTemplate) return "";
  return " (filled search base \"" + shownText(texts.base.narrow, texts.utf8) + "\", filter \"" +
         shownText(texts.filter.narrow, texts.utf8) + "\")";
}

// A connection under MaxResultBytes takes in no larger protocol message, and libldap reports
// one that is larger as a lost connection.
std::string wireBound(const SearchTexts &texts, int code) {
  if (texts.maxResultBytes <= 0 || code != LDAP_SERVER_DOWN) return "";
  return "; an answer may have passed MaxResultBytes (" + std::to_string(texts.maxResultBytes) +
         "), which the node's connection does not take in";
}

// Why a template gave no text, as the node found it before any directory work: the message
// went to "failure" without a search.
std::string unfilled(const char *attribute, const ChosenText &text, bool utf8) {
  const std::string at = text.stoppedAt.empty() ? "" : " " + text.stoppedAt;
  std::string why;
  switch (text.filled) {
    case TEMPLATE_ELEMENT_MISSING:
      why = "placeholder" + at + " names no element";
      break;
    case TEMPLATE_VALUE_UNREADABLE:
      why = "placeholder" + at + " names a value longer than " +
            std::to_string(ELEMENT_VALUE_CAPACITY) + " characters, which the node does not take";
      break;
    case TEMPLATE_MALFORMED:
      why = "the brace \"" + text.stoppedAt + "\" is neither a placeholder's nor doubled";
      break;
    case TEMPLATE_TOO_LONG:
      why = "the filled text is longer than " + std::to_string(FILLED_TEMPLATE_CAPACITY) +
            " characters";
      break;
    case TEMPLATE_UNSENDABLE:
      why = "the filled text holds a character beyond ISO 8859-1, which the node cannot send" +
            std::string(utf8 ? "" : " unless TextEncoding is UTF-8");
      break;
    default:
      why = "the filled text could not be made for lack of memory";
      break;
  }
  return std::string(attribute) + ": " + why + "; the node made no search";
}

// The search as the node makes it: read as it arrives, its entries counted and their bytes
// summed against SizeLimit and MaxResultBytes, the whole within the operation time-out in force,
// and given up where the node gives it up. Each part is let go as soon as it is counted.
std::string repeatSearch(LDAP *connection, const SearchTexts &texts) {
  std::vector<char *> attributes;
  for (const std::string &name : texts.attributes)
    attributes.push_back(const_cast<char *>(name.c_str()));
  attributes.push_back(nullptr);
  int messageId = 0;
  int code = ldap_search_ext(connection, texts.base.narrow.c_str(), texts.scope,
                             texts.filter.narrow.c_str(),
                             texts.attributes.empty() ? nullptr : attributes.data(), 0, nullptr,
                             nullptr, nullptr, askedSizeLimit(texts.sizeLimit), &messageId);
  timeval *bound = nullptr;
  long long deadline = 0;
  if (ldap_get_option(connection, LDAP_OPT_TIMEOUT, &bound) == LDAP_OPT_SUCCESS && bound) {
    deadline = monotonicMicros() + static_cast<long long>(bound->tv_sec) * 1000000 + bound->tv_usec;
    ldap_memfree(bound);
  }
  long long entries = 0, bytes = 0;
  bool done = code != LDAP_SUCCESS, past = false;
  while (!done) {
    timeval left = {0, 0};
    if (deadline > 0) {
      const long long micros = deadline - monotonicMicros();
      if (micros <= 0) {
        code = LDAP_TIMEOUT;
        break;
      }
      left = {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    }
    LDAPMessage *received = nullptr;
    const int type = ldap_result(connection, messageId, LDAP_MSG_RECEIVED,
                                 deadline > 0 ? &left : nullptr, &received);
    const std::unique_ptr<LDAPMessage, MessageFree> part(received);
    if (type == 0) code = LDAP_TIMEOUT;
    if (type < 0) ldap_get_option(connection, LDAP_OPT_RESULT_CODE, &code);
    if (type <= 0) break;
    for (LDAPMessage *message = ldap_first_message(connection, part.get()); message != nullptr;
         message = ldap_next_message(connection, message)) {
      const int kind = ldap_msgtype(message);
      if (kind == LDAP_RES_SEARCH_ENTRY) {
        ++entries;
        if (texts.maxResultBytes > 0) bytes += entryBytes(connection, message);
      } else if (kind == LDAP_RES_SEARCH_RESULT && !done) {
        done = true;
        if (ldap_parse_result(connection, message, &code, nullptr, nullptr, nullptr, nullptr, 0) !=
            LDAP_SUCCESS)
          code = LDAP_DECODING_ERROR;
      }
    }
    if (pastResultBounds(entries, bytes, texts.sizeLimit, texts.maxResultBytes)) {
      past = true;
      code = LDAP_SIZELIMIT_EXCEEDED;
      break;
    }
  }
  if (!done || past) ldap_abandon_ext(connection, messageId, nullptr, nullptr);
  const std::string filled = filledTexts(texts);
  if (past && !(texts.sizeLimit > 0 && entries > texts.sizeLimit))
    return reason("search", code) + "; the entries passed MaxResultBytes (" +
           std::to_string(texts.maxResultBytes) + ") after " + std::to_string(entries) +
           (entries == 1 ? " entry" : " entries") + filled;
  if (code == LDAP_FILTER_ERROR) return reason("filter", code) + filled;
  if (code != LDAP_SUCCESS) return reason("search", code) + wireBound(texts, code) + filled;
  return "the lookup succeeded when repeated" + filled +
         ": the directory's answer has changed since";
}

}  // namespace

std::string explainFailure(const SearchTexts &texts) {
  // The node fills its templates before any directory work, and a text that cannot be filled
  // sends the message to "failure" untried.
  if (texts.base.fromTemplate && texts.base.filled != TEMPLATE_EXPANDED)
    return unfilled("SearchbaseTemplate", texts.base, texts.utf8);
  if (texts.filter.fromTemplate && texts.filter.filled != TEMPLATE_EXPANDED)
    return unfilled("FilterTemplate", texts.filter, texts.utf8);
  int code = LDAP_SUCCESS;
  const Connection connection = open(texts.server, texts.portNumber, code);
  if (!connection)
    return code != LDAP_SUCCESS ? reason("connect", code)
                                : "connect: libldap takes no connection to that server text";
  bool async = false;
  if (!prepare(connection.get(), texts.timeoutSeconds, texts.maxResultBytes, async))
    return "connect: libldap refused the node's connection options";
  const TlsFiles files{texts.clientCertificate.c_str(), texts.clientKey.c_str(),
                       texts.caCertificates.c_str()};
  if (!setTlsFiles(connection.get(), files))
    return "connect: a TLS file (ClientCertificate, ClientKey, CACertificates) cannot be read "
           "or does not make a TLS context";
  // The node connects within its bind; done apart here, a connection failure is told as one.
  // An asynchronous connect is still under way when it returns, so a server that cannot be
  // reached shows only at the next step, and is told as a failed connect there.
  if ((code = ldap_connect(connection.get())) != LDAP_SUCCESS) return reason("connect", code);
  const auto step = [async, &texts](const char *name, int failure) {
    return reason(async && failure == LDAP_SERVER_DOWN ? "connect" : name, failure) +
           wireBound(texts, failure);
  };
  // A server reached through ldaps:// has TLS from the start.
  if (texts.startTls && !ldap_tls_inplace(connection.get()) &&
      (code = ldap_start_tls_s(connection.get(), nullptr, nullptr)) != LDAP_SUCCESS)
    return step("starttls", code);
  code = texts.saslMechanism != nullptr
             ? saslBind(connection.get(), texts.saslMechanism)
             : ldap_simple_bind_s(connection.get(), texts.bindDn.c_str(), texts.password.c_str());
  if (code != LDAP_SUCCESS) return step("bind", code);
  return repeatSearch(connection.get(), texts);
}

}  // namespace ostrel::run
