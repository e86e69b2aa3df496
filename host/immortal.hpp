// A process-wide object that is never destroyed: still usable while the process shuts down,
// and whatever it holds stays reachable to the end, as a broker's state does.
#pragma once

#include <utility>

namespace ostrel::host {

template <typename T>
union Immortal {
  T object;
  template <typename... Arguments>
  constexpr explicit Immortal(Arguments &&...arguments)
      : object(std::forward<Arguments>(arguments)...) {}
  ~Immortal() {}
};

}  // namespace ostrel::host
