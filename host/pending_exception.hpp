// The exception pending on the calling thread, as the interface operations see it.
#pragma once

#include <optional>
#include <string>

namespace ostrel::host {

// The pending exception's text, if any, left pending.
const std::optional<std::string> &pendingException() noexcept;
// The pending exception's text, if any; nothing is pending afterwards.
std::optional<std::string> takePendingException() noexcept;

}  // namespace ostrel::host
