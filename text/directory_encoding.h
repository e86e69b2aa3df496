// The encoding of the texts exchanged with the directory: ISO 8859-1 (the default) or UTF-8.
#pragma once

#include "plugin/host_interface.h"
#include "text/text_conversion.h"
#include "text/utf8_encoding.h"

namespace ostrel {

enum DirectoryEncoding { ENCODING_ISO_8859_1, ENCODING_UTF_8 };

// The narrow copy of `wide` that goes to the directory: one byte per unit, cut before the
// first unit above 0x00FF, or UTF-8. Null when memory is exhausted.
inline char *toDirectoryCopy(const CciChar *wide, DirectoryEncoding encoding) {
  return encoding == ENCODING_UTF_8 ? toUtf8Copy(wide) : toNarrowCopy(wide);
}

// The same text into `narrow`, which holds 3 * length + 1 bytes, for a `wide` text of
// `length` units: for copies that live in a record of the caller's.
inline void directoryTextInto(char *narrow, const CciChar *wide, size_t length,
                              DirectoryEncoding encoding) {
  if (encoding == ENCODING_UTF_8) {
    utf8Into(narrow, wide, length);
  } else {
    narrowInto(narrow, wide, length);
  }
}

}  // namespace ostrel
