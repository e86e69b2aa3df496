/* Definitions of the host's operations that do nothing: only for ostrel_link_check, whose
   link with --no-undefined proves that the module's code needs nothing else of the host.
   No process loads this library. */
#include <stdlib.h>

#include "plugin/host_interface.h"

/* The casts to void keep unused parameters from raising warnings. No stub here writes through rc,
   so a caller goes on with the code it had before the call. C has no overloading, so a definition
   that disagrees with its declaration in the included header fails to compile. */
CciFactory *cniCreateNodeFactory(int *rc, const CciChar *factoryName) {
  (void)rc, (void)factoryName;
  /* With a null factory, qvnGetMessageflowNodeFactory leaves before it reaches cniDefineNodeClass. */
  return NULL;
}
void cniDefineNodeClass(int *rc, CciFactory *factory, const CciChar *className,
                        NodeClassFunctionTable *table) {
  (void)rc, (void)factory, (void)className, (void)table;
}
CciTerminal *cniCreateInputTerminal(int *rc, CciNode *nodeObject, const CciChar *name) {
  (void)rc, (void)nodeObject, (void)name;
  return NULL;
}
CciTerminal *cniCreateOutputTerminal(int *rc, CciNode *nodeObject, const CciChar *name) {
  (void)rc, (void)nodeObject, (void)name;
  return NULL;
}
CciElement *cniRootElement(int *rc, CciMessage *message) {
  (void)rc, (void)message;
  return NULL;
}
/* Null also marks the end of a list of children, so a loop that starts from this call makes no
   pass. */
CciElement *cniFirstChild(int *rc, CciElement *element) {
  (void)rc, (void)element;
  return NULL;
}
CciElement *cniNextSibling(int *rc, CciElement *element) {
  (void)rc, (void)element;
  return NULL;
}
/* The buffer is left as it came, without even a terminator. A caller that reads it afterwards must
   have ended it first, as findChildNamed does by zeroing the first unit before each read. */
int cniElementName(int *rc, CciElement *element, CciChar *buffer, int size) {
  (void)rc, (void)element, (void)buffer, (void)size;
  return 0;
}
/* As with the name, a length of 0 comes with an untouched buffer. */
int cniElementCharacterValue(int *rc, CciElement *element, CciChar *buffer, int size) {
  (void)rc, (void)element, (void)buffer, (void)size;
  return 0;
}
CciMessageContext *cniGetMessageContext(int *rc, CciMessage *message) {
  (void)rc, (void)message;
  return NULL;
}
CciMessage *cniCreateMessage(int *rc, CciMessageContext *context) {
  (void)rc, (void)context;
  return NULL;
}
/* The target keeps whatever it held, and rc gives no sign that nothing was copied. */
void cniCopyElementTree(int *rc, CciElement *source, CciElement *target) {
  (void)rc, (void)source, (void)target;
}
CciElement *cniCreateElementAsLastChild(int *rc, CciElement *parent) {
  (void)rc, (void)parent;
  return NULL;
}
void cniSetElementName(int *rc, CciElement *element, const CciChar *name) {
  (void)rc, (void)element, (void)name;
}
void cniSetElementType(int *rc, CciElement *element, int type) {
  (void)rc, (void)element, (void)type;
}
void cniSetElementCharacterValue(int *rc, CciElement *element, const CciChar *value, int length) {
  (void)rc, (void)element, (void)value, (void)length;
}
void cniWriteBuffer(int *rc, CciMessage *message) { (void)rc, (void)message; }
int cniIsTerminalAttached(int *rc, CciTerminal *terminal) {
  (void)rc, (void)terminal;
  /* Zero reads as false: no terminal counts as attached. */
  return 0;
}
int cniPropagate(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
                 CciMessage *message) {
  (void)rc, (void)terminal, (void)first, (void)second, (void)message;
  return 0;
}
void cniDeleteMessage(int *rc, CciMessage *message) { (void)rc, (void)message; }
void cciLog(int *rc, int logType, const char *fileName, int lineNumber, const CciChar *messageKey,
            const CciChar *messageSource, int messageNumber, const char *messageText,
            const char *closing) {
  (void)rc, (void)logType, (void)fileName, (void)lineNumber, (void)messageKey;
  (void)messageSource, (void)messageNumber, (void)messageText, (void)closing;
}
/* The record is not filled in, so the caller sees its own earlier contents: zeros in
   qvnGetMessageflowNodeFactory, which clears it first. */
void cciGetLastExceptionData(int *rc, CciExceptionData *data) { (void)rc, (void)data; }
void cciRethrowLastException(int *rc) {
  (void)rc;
  /* Ends the process, so control never comes back to the caller. A plain return would let it run
     on as if the exception had been passed up. */
  abort();
}
