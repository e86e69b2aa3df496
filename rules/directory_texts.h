// Which of the node's texts go to the directory, and in which encoding each is copied.
#pragma once

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "text/directory_encoding.h"

namespace ostrel {

// The bind DN, the password, the search base and the filter (and the filled templates, which
// stand for the last two) go to the directory in the node's TextEncoding.
bool goesToTheDirectory(NodeAttribute attribute);

// The encoding of an attribute's narrow copy: the node's for the texts that go to the
// directory, UTF-8 for the names of files (bytes to the system, and UTF-8 is how Debian's
// systems spell them), one byte per unit for every other, paths and options.
DirectoryEncoding attributeCopyEncoding(NodeAttribute attribute, DirectoryEncoding nodeEncoding);

// The encoding that a TextEncoding value asks for into `*encoding` (ISO 8859-1 for the
// default); false for a value that the node does not know, which leaves ISO 8859-1.
bool readTextEncoding(const CciChar *value, DirectoryEncoding *encoding);

// Whether `text` can go to the directory in `encoding` whole: one byte per unit has no form for
// a unit above 0x00FF, and a text cut before it could ask for something other than the flow meant.
bool sendsWhole(const CciChar *text, DirectoryEncoding encoding);

}  // namespace ostrel
