// The interface operations of the host's services: the log and the pending exception.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/call_record.hpp"
#include "host/host_log.hpp"
#include "host/pending_exception.hpp"
#include "host/text_buffers.hpp"
#include "plugin/host_interface.h"

using namespace ostrel::host;

// `closing` ends the list of further texts; the host takes none, so it is not read.
void cciLog(int *rc, int logType, const char *fileName, int lineNumber, const CciChar *messageKey,
            const CciChar *messageSource, int messageNumber, const char *messageText,
            const char * /*closing*/) {
  constexpr Operation op = Operation::Log;
  std::string_view text = messageText ? std::string_view(messageText) : std::string_view();
  if (int fault = firedFault(op)) return finish(rc, fault, op, nullptr, text);
  try {
    writeLog({logType, fileName ? std::string_view(fileName) : std::string_view(), lineNumber,
              viewOf(messageKey), viewOf(messageSource), messageNumber, text});
  } catch (...) {
    return finish(rc, CCI_FAILURE, op, nullptr, text);
  }
  finish(rc, CCI_SUCCESS, op, nullptr, text);
}

// The record holds the exception's text, terminated, cut to fit; the rest is zero.
void cciGetLastExceptionData(int *rc, CciExceptionData *data) {
  constexpr Operation op = Operation::GetLastExceptionData;
  if (data) std::memset(data->bytes, 0, sizeof data->bytes);
  if (int fault = firedFault(op)) return finish(rc, fault, op, nullptr);
  if (!data) return finish(rc, CCI_FAILURE, op, nullptr);
  const std::optional<std::string> &pending = pendingException();
  if (!pending) return finish(rc, CCI_FAILURE, op, nullptr);
  std::size_t length = std::min(pending->size(), sizeof data->bytes - 1);
  std::memcpy(data->bytes, pending->data(), length);
  finish(rc, CCI_SUCCESS, op, nullptr, std::string_view(pending->data(), length));
}

// It cannot return, so a fault injected here still raises: with the fault's own exception,
// or with a HostException that names the code.
void cciRethrowLastException(int *rc) {
  constexpr Operation op = Operation::RethrowLastException;
  if (int fault = firedFault(op)) {
    // An exception fault has just left its text pending; a code fault leaves what is pending.
    std::optional<std::string> what;
    if (fault == RC_EXCEPTION) what = takePendingException();
    if (!what) what = "cciRethrowLastException failed with code " + std::to_string(fault);
    finish(rc, fault, op, nullptr, std::string_view(*what));
    throw HostException(*what);
  }
  std::optional<std::string> what = takePendingException();
  if (!what) {
    finish(rc, CCI_FAILURE, op, nullptr);
    throw HostException("cciRethrowLastException: no exception is pending");
  }
  finish(rc, RC_EXCEPTION, op, nullptr, std::string_view(*what));
  throw HostException(*what);
}
