// The two escapes of the XML form of a message, shared by its reader and its writer.
#pragma once

namespace ostrel::run {

inline constexpr const char *NAME_ATTRIBUTE = "name";        // <_ name="...">
inline constexpr const char *ESCAPED_ATTRIBUTE = "escaped";  // escaped="true"
inline constexpr const char *ESCAPE_ELEMENT = "_";

}  // namespace ostrel::run
