// What a writer works out for an element name once per message, however often the name comes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::run {

// The host keeps each name of a message once, by number (host::MessageView::nameNumber): a
// result repeats a few names thousands of times. A tree's names are kept by their text.
template <typename View>
concept NumbersNames = requires(const View &view, typename View::Element element) {
  view.nameNumber(element);
  view.nameCount();
};

template <typename Value>
class NameMemo {
 public:
  template <typename View>
  explicit NameMemo(const View &view) {
    if constexpr (NumbersNames<View>) numbered_.resize(view.nameCount());
  }

  // What `make(name)` gives for the element's name, made at the first element that bears it;
  // it stays in place while the memo lives.
  template <typename View, typename Make>
  const Value &of(const View &view, typename View::Element element, Make &&make) {
    if constexpr (NumbersNames<View>) {
      std::optional<Value> &slot = numbered_[view.nameNumber(element)];
      if (!slot) slot.emplace(make(view.name(element)));
      return *slot;
    } else {
      const std::u16string_view name = view.name(element);
      auto found = named_.find(name);
      if (found == named_.end()) found = named_.emplace(std::u16string(name), make(name)).first;
      return found->second;
    }
  }

 private:
  std::vector<std::optional<Value>> numbered_;
  std::map<std::u16string, Value, std::less<>> named_;
};

}  // namespace ostrel::run
