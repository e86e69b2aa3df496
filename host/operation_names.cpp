// The C names of the interface operations, for the journal's readers and error texts.
#include <array>
#include <stdexcept>

#include "host/call_record.hpp"

namespace ostrel::host {

namespace {

// Turns an operation into its C name by using the enumerator's number as an index into this table.
// The entries must therefore stand in the order of the Operation values: one out of place gives
// wrong names without any error, and a missing one leaves an empty name at the end.
constexpr std::array<std::string_view, OPERATION_COUNT> OPERATION_NAMES = {
    "cniCreateNodeFactory",
    "cniDefineNodeClass",
    "cniCreateInputTerminal",
    "cniCreateOutputTerminal",
    "cniRootElement",
    "cniFirstChild",
    "cniNextSibling",
    "cniElementName",
    "cniElementCharacterValue",
    "cniGetMessageContext",
    "cniCreateMessage",
    "cniCopyElementTree",
    "cniCreateElementAsLastChild",
    "cniSetElementName",
    "cniSetElementType",
    "cniSetElementCharacterValue",
    "cniWriteBuffer",
    "cniIsTerminalAttached",
    "cniPropagate",
    "cniDeleteMessage",
    "cciLog",
    "cciGetLastExceptionData",
    "cciRethrowLastException",
};

}  // namespace

std::size_t detail::operationIndex(Operation operation) {
  auto index = static_cast<std::size_t>(operation);
  // A negative value becomes huge in the cast to the unsigned index, so this one comparison
  // rejects it too.
  if (index >= OPERATION_COUNT) throw std::invalid_argument("unknown host operation");
  return index;
}

std::string_view operationName(Operation operation) {
  return OPERATION_NAMES[detail::operationIndex(operation)];
}

}  // namespace ostrel::host
