// The interface operations on whole messages: root, context, creation, copy, release.
#include "host/call_record.hpp"
#include "host/handle_table.hpp"
#include "host/message_model.hpp"
#include "plugin/host_interface.h"

using namespace ostrel::host;

CciElement *cniRootElement(int *rc, CciMessage *message) {
  constexpr Operation op = Operation::RootElement;
  if (int fault = firedFault(op)) return failed(rc, fault, op, message, nullptr);
  auto *found = findHandle<Message>(message, HandleKind::Message);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, message, nullptr);
  finish(rc, CCI_SUCCESS, op, message);
  // Element 0 of a message is its root, the one cniCreateMessage names and types.
  return found->handleOfElement(0);
}

CciMessageContext *cniGetMessageContext(int *rc, CciMessage *message) {
  constexpr Operation op = Operation::GetMessageContext;
  if (int fault = firedFault(op)) return failed(rc, fault, op, message, nullptr);
  auto *found = findHandle<Message>(message, HandleKind::Message);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, message, nullptr);
  finish(rc, CCI_SUCCESS, op, message);
  // Hands out the handle the context already carries. Nothing is issued here, so the caller gains
  // no new handle to release.
  return handleOf<CciMessageContext>(found->context->handle);
}

CciMessage *cniCreateMessage(int *rc, CciMessageContext *context) {
  constexpr Operation op = Operation::CreateMessage;
  if (int fault = firedFault(op)) return failed(rc, fault, op, context, nullptr);
  auto *found = findHandle<MessageContext>(context, HandleKind::MessageContext);
  if (!found) return failed(rc, CCI_INV_HANDLE, op, context, nullptr);
  // Declared outside the try so the handler can tell two failures apart: still null means
  // newMessage itself threw and there is nothing to undo, while non-null means the root could not
  // be named and the half-made message has to be destroyed.
  Message *message = nullptr;
  try {
    message = &newMessage(found);
    Element &root = message->at(0);
    setName(*message, root, u"Root");
    root.type = ELEMENT_TYPE_NAME;
  } catch (...) {
    if (message) destroyMessage(*message);
    return failed(rc, CCI_FAILURE, op, context, nullptr);
  }
  finish(rc, CCI_SUCCESS, op, context);
  return handleOf<CciMessage>(message->handle);
}

// Both handles are looked up before anything is copied, so one bad handle leaves the target as it
// was. The record names the source on every path, even when the target's handle was the bad one.
void cniCopyElementTree(int *rc, CciElement *source, CciElement *target) {
  constexpr Operation op = Operation::CopyElementTree;
  if (int fault = firedFault(op)) return finish(rc, fault, op, source);
  FoundElement from = findElement(source);
  FoundElement to = findElement(target);
  if (!from || !to) return finish(rc, CCI_INV_HANDLE, op, source);
  try {
    // Each side brings its own message, so the two elements may belong to different ones.
    copyChildren(*from.message, from.index, *to.message, to.index);
  } catch (...) {
    return finish(rc, CCI_FAILURE, op, source);
  }
  finish(rc, CCI_SUCCESS, op, source);
}

// Only marks the message as written; no bytes are produced here, and a second call leaves the mark
// set.
void cniWriteBuffer(int *rc, CciMessage *message) {
  constexpr Operation op = Operation::WriteBuffer;
  if (int fault = firedFault(op)) return finish(rc, fault, op, message);
  auto *found = findHandle<Message>(message, HandleKind::Message);
  if (!found) return finish(rc, CCI_INV_HANDLE, op, message);
  found->written = true;
  finish(rc, CCI_SUCCESS, op, message);
}

// An injected fault returns before the message is touched, so it stays alive and its handle
// remains valid.
void cniDeleteMessage(int *rc, CciMessage *message) {
  constexpr Operation op = Operation::DeleteMessage;
  if (int fault = firedFault(op)) return finish(rc, fault, op, message);
  auto *found = findHandle<Message>(message, HandleKind::Message);
  if (!found) return finish(rc, CCI_INV_HANDLE, op, message);
  // `found` dangles from here on; the success record below is made from the handle alone.
  destroyMessage(*found);
  finish(rc, CCI_SUCCESS, op, message);
}
