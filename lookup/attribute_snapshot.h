// The node's attributes as one evaluation reads them: narrow copies, owned for the call.
#pragma once

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "text/directory_encoding.h"
#include "text/secret_copy.h"
#include "text/text_conversion.h"

namespace ostrel {

// The texts that go to the directory (the bind DN, the password, the search base and the
// filter) are copied in the node's encoding; all others, paths and options, one byte per
// unit. The templates stay wide, since their values are escaped before any encoding, and
// are copied only when set. The password's copy is wiped when released.
struct AttributeSnapshot {
  NarrowCopy texts[NODE_ATTRIBUTE_COUNT];
  SecretCopy password;
  WideCopy filterTemplate;
  WideCopy searchbaseTemplate;
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  bool encodingKnown = true;  // false for a TextEncoding that the node does not know
  bool complete = true;       // false when a copy could not be made for lack of memory

  const char *text(NodeAttribute index) const {
    return index == PASSWORD ? password.get() : texts[index].get();
  }
};

// Reads every attribute of the node through getAttribute.
void takeSnapshot(CciContext *context, AttributeSnapshot &snapshot);

}  // namespace ostrel
