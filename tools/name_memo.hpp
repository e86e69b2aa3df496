// What a writer works out for an element name once, however often the name comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::run {

// The host keeps each name of a message once, by number (host::MessageView::nameNumber): a
// result repeats a few names thousands of times.
template <typename View>
concept NumbersNames = requires(const View &view, typename View::Element element) {
  view.nameNumber(element);
  view.nameCount();
};

// The messages of a run bear the same few names: each thread keeps what it worked out for the
// short ones from message to message, a bounded number of them; a message's own names by
// their number in it.
template <typename Value, Value (*MAKE)(std::u16string_view)>
class NameMemo {
 public:
  template <typename View>
  explicit NameMemo(const View &view) {
    if (kept().names.size() > MOST_KEPT) {
      kept().names.clear();
      kept().lastNumbered.clear();
    }
    if constexpr (NumbersNames<View>) numbered_.assign(view.nameCount(), nullptr);
  }

  // What MAKE gives for the element's name; it stays in place while the memo lives.
  template <typename View>
  const Value &of(const View &view, typename View::Element element) {
    if constexpr (NumbersNames<View>) {
      const std::uint32_t number = view.nameNumber(element);
      const Value *&slot = numbered_[number];
      if (!slot) slot = &numbered(number, view.name(element));
      return *slot;
    } else {
      return find(view.name(element));
    }
  }

 private:
  static constexpr std::size_t MOST_KEPT = 1024;
  static constexpr std::size_t LONGEST_KEPT = 64;

  struct Hash {
    using is_transparent = void;
    // FNV-1a over the units: the names are short, and the library's hash costs more than
    // reading one.
    std::size_t operator()(std::u16string_view name) const noexcept {
      std::size_t hash = 14695981039346656037ull;
      for (const char16_t unit : name) hash = (hash ^ unit) * 1099511628211ull;
      return hash;
    }
  };
  struct Kept {
    std::unordered_map<std::u16string, Value, Hash, std::equal_to<>> names;
    // The name that bore each number in the last messages, and what it needs: messages of
    // the same shape number their names alike, and a comparison costs less than a hash.
    std::vector<std::pair<std::u16string, const Value *>> lastNumbered;
  };
  static Kept &kept() {
    thread_local Kept names;
    return names;
  }

  const Value &numbered(std::uint32_t number, std::u16string_view name) {
    auto &last = kept().lastNumbered;
    if (number < last.size() && last[number].second && last[number].first == name)
      return *last[number].second;
    const Value &value = find(name);
    if (name.size() <= LONGEST_KEPT && number < MOST_KEPT) {
      if (last.size() <= number) last.resize(number + 1);
      last[number] = {std::u16string(name), &value};
    }
    return value;
  }

  const Value &find(std::u16string_view name) {
    if (name.size() > LONGEST_KEPT) return *own_.emplace_back(std::make_unique<Value>(MAKE(name)));
    auto &names = kept().names;
    if (const auto found = names.find(name); found != names.end()) return found->second;
    return names.emplace(std::u16string(name), MAKE(name)).first->second;
  }

  std::vector<const Value *> numbered_;
  std::vector<std::unique_ptr<Value>> own_;
};

}  // namespace ostrel::run
