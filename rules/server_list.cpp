// Host names and LDAP URLs in "Server", and the Port put into each item that names none.
#include "rules/server_list.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel {

namespace {

// What one item may grow by: "ldap://", a colon and the digits of any int.
enum : size_t { ITEM_GROWTH = 7 + 1 + 11 };

const char BLANKS[] = " \t";

bool isUrl(const char *item, size_t length) {
  for (size_t i = 0; i + 2 < length; ++i) {
    if (item[i] == ':' && item[i + 1] == '/' && item[i + 2] == '/') return true;
  }
  return false;
}

// The URL's host part (after "://", up to the path or the query), as offsets into the item.
void hostPart(const char *item, size_t length, size_t *start, size_t *end) {
  *start = 0;
  while (*start + 2 < length && std::strncmp(item + *start, "://", 3) != 0) ++*start;
  *start += 3;
  *end = *start;
  while (*end < length && item[*end] != '/' && item[*end] != '?') ++*end;
}

// Where the port's colon is in a host part, or `end` when it has none. libldap's parser
// cannot tell: it fills in the scheme's default port when there is none.
size_t portColon(const char *item, size_t start, size_t end) {
  size_t from = start;
  if (start < end && item[start] == '[') {  // an IPv6 address, whose colons are its own
    while (from < end && item[from] != ']') ++from;
    if (from == end) return end;
  }
  for (size_t i = end; i > from; --i) {
    if (item[i - 1] == ':') return i - 1;
  }
  return end;
}

// Appends one item to `out`: a URL with the port put in where it names none (a colon with
// no digits after it counts as none), a host name as an ldap:// URL.
char *appendItem(char *out, const char *item, size_t length, int port) {
  char portText[16] = "";
  if (port != 0) std::snprintf(portText, sizeof portText, ":%d", port);
  if (!isUrl(item, length)) {
    // A host item may carry its own port, as libldap's host lists allow.
    bool hasPort = std::memchr(item, ':', length) != nullptr;
    out +=
        std::sprintf(out, "ldap://%.*s%s", static_cast<int>(length), item, hasPort ? "" : portText);
    return out;
  }
  size_t start, end;
  hostPart(item, length, &start, &end);
  size_t colon = portColon(item, start, end);
  const bool namesPort = colon + 1 < end;
  const bool local = strncasecmp(item, "ldapi:", 6) == 0;  // a socket path, never a port
  if (namesPort || local) {
    std::memcpy(out, item, length);
    return out + length;
  }
  // Without a port of its own: an empty one is dropped, the node's is put in when it has one.
  out += std::sprintf(out, "%.*s%s%.*s", static_cast<int>(colon), item, portText,
                      static_cast<int>(length - end), item + end);
  return out;
}

}  // namespace

bool holdsUrl(const char *server) { return isUrl(server, std::strlen(server)); }

bool isPlainHostName(const char *server) {
  // Looked up, not compared: every new connection asks it of its Server text.
  static constexpr struct HostCharacters {
    bool plain[256] = {};
    constexpr HostCharacters() {
      for (int c = 0; c < 256; ++c)
        plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
    }
  } HOST_CHARACTERS;
  const unsigned char *c = reinterpret_cast<const unsigned char *>(server);
  if (*c == '\0') return false;
  while (HOST_CHARACTERS.plain[*c]) ++c;
  return *c == '\0';
}

char *urlListWithPort(const char *server, int port) {
  size_t items = 0;
  for (const char *cursor = server + std::strspn(server, BLANKS); *cursor != '\0';
       cursor += std::strspn(cursor, BLANKS)) {
    ++items;
    cursor += std::strcspn(cursor, BLANKS);
  }
  char *list = static_cast<char *>(std::malloc(std::strlen(server) + items * ITEM_GROWTH + 1));
  if (list == nullptr) return nullptr;
  char *out = list;
  for (const char *cursor = server + std::strspn(server, BLANKS); *cursor != '\0';
       cursor += std::strspn(cursor, BLANKS)) {
    size_t length = std::strcspn(cursor, BLANKS);
    if (out != list) *out++ = ' ';
    out = appendItem(out, cursor, length, port);
    cursor += length;
  }
  *out = '\0';
  return list;
}

size_t walkStart(ServerOrder order, size_t count, uint64_t connectionNumber, uint64_t random) {
  if (count <= 1) return 0;
  switch (order) {
    case SERVER_ORDER_ROTATED:
      return static_cast<size_t>(connectionNumber % count);
    case SERVER_ORDER_AT_RANDOM:
      return static_cast<size_t>(random % count);
    case SERVER_ORDER_FIRST:
      break;
  }
  return 0;
}

}  // namespace ostrel
