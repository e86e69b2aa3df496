// Collects what reaches a node's output terminals, from any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace ostrel::host {

class DeliveryCollector {
 public:
  // A receiver for host::attach or Node::attach; it holds this collector's address.
  Receiver receiver() {
    return [this](const Delivery &delivery) {
      std::lock_guard lock(mutex_);
      deliveries_.push_back(delivery);
    };
  }
  // What arrived so far, in arrival order; take() also forgets it.
  std::vector<Delivery> deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  std::vector<Delivery> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(deliveries_, {});
  }
  void clear() { take(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Delivery> deliveries_;
};

// How many of `deliveries` went to the terminal of that name.
inline std::size_t countOn(const std::vector<Delivery> &deliveries, std::u16string_view terminal) {
  return static_cast<std::size_t>(
      std::count_if(deliveries.begin(), deliveries.end(),
                    [&](const Delivery &delivery) { return delivery.terminalName == terminal; }));
}

}  // namespace ostrel::host
