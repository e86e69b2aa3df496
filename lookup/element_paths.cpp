// Dotted paths resolved in a message tree through the host: found in the input message,
// created in the output.
#include "lookup/element_paths.h"

#include "lookup/pending_exception.h"
#include "rules/element_path.h"

namespace ostrel {

namespace {

// The host's tree, every call's exception handed straight back.
void *nextHostChild(void *context, void *parent, void *previous) {
  int *rc = static_cast<int *>(context);
  CciElement *child = previous == nullptr ? cniFirstChild(rc, static_cast<CciElement *>(parent))
                                          : cniNextSibling(rc, static_cast<CciElement *>(previous));
  handBackPendingException(rc);
  return child;
}

void readHostName(void *context, void *element, CciChar *name) {
  int *rc = static_cast<int *>(context);
  cniElementName(rc, static_cast<CciElement *>(element), name,
                 static_cast<int>(ELEMENT_NAME_UNITS * sizeof(CciChar)));
  handBackPendingException(rc);
}

void *createHostChild(void *context, void *parent, const CciChar *name) {
  int *rc = static_cast<int *>(context);
  CciElement *child = cniCreateElementAsLastChild(rc, static_cast<CciElement *>(parent));
  handBackPendingException(rc);
  if (child == nullptr) return nullptr;
  // The host keeps its own copy of the name, so ours may go with the component.
  cniSetElementName(rc, child, name);
  handBackPendingException(rc);
  cniSetElementType(rc, child, ELEMENT_TYPE_NAME);
  handBackPendingException(rc);
  return child;
}

ElementTree hostTree(int *rc) {
  return ElementTree{nextHostChild, readHostName, createHostChild, rc};
}

}  // namespace

CciElement *findChildByName(int *rc, CciElement *parent, const CciChar *name) {
  return static_cast<CciElement *>(findChildNamed(hostTree(rc), parent, name));
}

CciElement *findElementByPath(int *rc, CciElement *start, const char *path, bool *copyFailed) {
  return static_cast<CciElement *>(walkElementPath(hostTree(rc), start, path, false, copyFailed));
}

CciElement *createElementPath(int *rc, CciElement *start, const char *path, bool *copyFailed) {
  return static_cast<CciElement *>(walkElementPath(hostTree(rc), start, path, true, copyFailed));
}

CciElement *findElementAt(int *rc, CciElement *start, const ElementPath &path) {
  return static_cast<CciElement *>(walkParsedPath(hostTree(rc), start, path, false));
}

CciElement *createElementAt(int *rc, CciElement *start, const ElementPath &path) {
  return static_cast<CciElement *>(walkParsedPath(hostTree(rc), start, path, true));
}

}  // namespace ostrel
