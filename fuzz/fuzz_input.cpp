// Decoding fuzzer bytes into texts and trees: small, total, and biased toward the shapes the
// node meets (dotted paths, element names that those paths name).
#include "fuzz/fuzz_input.hpp"

namespace ostrel::fuzz {
namespace {

// Picked by position: a choice byte of 6 gives "Entry". Reordering or inserting words changes what
// saved inputs decode to.
const char *const WORDS[] = {
    "Root",   "Properties", "Base",  "Filter", "Results",
    "",       "Entry",      "Value", "cn",     "ou=people,dc=example,dc=com",
    "(cn=*)", "(uid=jdoe)"};
constexpr std::size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

const char *const PATHS[] = {"Root.Properties.Base",
                             "Root.Properties.Filter",
                             "Root.Results",
                             ".Properties",
                             "Root..Base",
                             "Root.Properties.",
                             ".",
                             "",
                             "Root"};
constexpr std::size_t PATH_COUNT = sizeof PATHS / sizeof PATHS[0];

constexpr int MAX_DEPTH = 8;

}  // namespace

std::uint8_t FuzzInput::byte() {
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

std::string FuzzInput::bytes(std::size_t limit) {
  // The remainder by limit + 1 lets the length reach `limit` itself: with a limit of 64, a drawn
  // 200 becomes 200 % 65 = 5. The text ends sooner if the input does.
  std::size_t length = (byte() | std::size_t{byte()} << 8) % (limit + 1);
  std::string text;
  while (text.size() < length && size_ != 0) text += static_cast<char>(byte());
  return text;
}

std::string FuzzInput::path(std::size_t limit) {
  std::uint8_t choice = byte();
  // Choices 0 to 8 name a listed path and larger ones read free text. An exhausted input reads as
  // choice 0, so it yields "Root.Properties.Base".
  if (choice < PATH_COUNT) return PATHS[choice];
  std::string text = bytes(limit);
  for (char &c : text)
    if (c == '\0') c = '.';
  return text;
}

std::u16string FuzzInput::wideText(std::size_t limit) {
  std::uint8_t choice = byte();
  if (choice < WORD_COUNT) return host::widen(WORDS[choice]);
  std::size_t length = (byte() | std::size_t{byte()} << 8) % (limit + 1);
  std::u16string text;
  // The length counts units appended, not bytes read: a zero byte is consumed but adds nothing.
  while (text.size() < length && size_ != 0) {
    std::uint8_t unit = byte();
    if (unit == 0xFF) {
      char16_t wide = static_cast<char16_t>(byte() << 8 | byte());
      text += wide;
    } else if (unit != 0) {  // host texts are terminated: no zero inside
      text += static_cast<char16_t>(unit);
    }
  }
  return text;
}

// The budget is shared by reference through the whole recursion, so a first child with many
// descendants leaves less for its siblings.
host::Tree FuzzInput::element(int depth, int &budget) {
  --budget;
  host::Tree node;
  switch (byte() % 3) {
    case 0:
      node.type = ELEMENT_TYPE_NAME;
      break;
    case 1:
      node.type = ELEMENT_TYPE_VALUE;
      break;
    default:
      node.type = host::ELEMENT_TYPE_NAME_VALUE;
      break;
  }
  if (node.type & ELEMENT_TYPE_NAME) node.name = wideText(300);
  if (node.type & ELEMENT_TYPE_VALUE) node.value = wideText(300);
  // Up to four children; at the depth limit no count byte is consumed.
  int children = depth < MAX_DEPTH ? byte() % 5 : 0;
  // Checked again before each child, as the previous one's subtree may have spent the rest.
  for (int i = 0; i < children && budget > 0; ++i)
    node.children.push_back(element(depth + 1, budget));
  return node;
}

host::Tree FuzzInput::tree(int budget) {
  host::Tree root = element(0, budget);
  // Whatever type was drawn, the root ends as a name element, and a drawn value is dropped to
  // match.
  root.type = ELEMENT_TYPE_NAME;
  root.value.reset();
  return root;
}

}  // namespace ostrel::fuzz
