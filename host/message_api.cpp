// Messages as the runner and the tests make and read them: from and to trees.
#include <stdexcept>

#include "host/handle_table.hpp"
#include "host/message_model.hpp"

namespace ostrel::host {

CciMessage *createMessage(const Tree &root) {
  Message &message = newMessage(nullptr);
  try {
    fillFromTree(message, 0, root);
  } catch (...) {
    destroyMessage(message);
    throw;
  }
  return handleOf<CciMessage>(message.handle);
}

Tree messageTree(CciMessage *message) {
  auto *found = findHandle<Message>(message, HandleKind::Message);
  if (!found) throw std::invalid_argument("unknown message handle");
  return toTree(*found, 0);
}

void deleteMessage(CciMessage *message) {
  // Unknown handles are let be: this serves as a deleter, which must not throw.
  if (auto *found = findHandle<Message>(message, HandleKind::Message)) destroyMessage(*found);
}

std::size_t liveMessageCount() { return liveMessages(); }

}  // namespace ostrel::host
