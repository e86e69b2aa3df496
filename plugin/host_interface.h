/* The broker's plug-in interface, as this module uses it: types, codes and operations. */
#ifndef OSTREL_PLUGIN_HOST_INTERFACE_H
#define OSTREL_PLUGIN_HOST_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Wide text: 16-bit code units, zero-terminated. C++ sees the same unit as char16_t, so that
   u"" literals and std::u16string serve as wide text directly. */
#ifdef __cplusplus
typedef char16_t CciChar;
#else
typedef uint_least16_t CciChar;
#endif

#if defined(__GNUC__)
#define CCI_NORETURN __attribute__((noreturn))
#else
#define CCI_NORETURN
#endif

/* Opaque handles that the host hands out. */
typedef struct CciFactory CciFactory;
typedef struct CciNode CciNode;
typedef struct CciTerminal CciTerminal;
typedef struct CciMessage CciMessage;
typedef struct CciMessageContext CciMessageContext;
typedef struct CciElement CciElement;
/* The two values that the host passes to evaluate and expects back at propagation. */
typedef struct CciHostValue CciHostValue;
/* A node's context: made by the module, handed back by the host on every node operation. */
typedef void CciContext;

/* Return codes written to the return-code slot. */
enum { CCI_SUCCESS = 0, CCI_FAILURE = 1, CCI_INV_HANDLE = 2, RC_EXCEPTION = 64 };

enum { ELEMENT_TYPE_NAME = 0x01000000, ELEMENT_TYPE_VALUE = 0x02000000 };

enum { LOG_TYPE_ERROR = 0, LOG_TYPE_INFORMATION = 2 };

/* What cciGetLastExceptionData fills; its layout is the host's. */
enum { CCI_EXCEPTION_DATA_SIZE = 576 };
typedef struct CciExceptionData {
  unsigned char bytes[CCI_EXCEPTION_DATA_SIZE];
} CciExceptionData;

/* The node-class operations that a module hands to the host, one slot each. */
typedef CciContext *(*CciCreateNodeContext)(CciFactory *factory, const CciChar *className,
                                            CciNode *nodeObject);
typedef void (*CciDeleteNodeContext)(CciContext *context);
typedef int (*CciGetAttributeName)(CciContext *context, int32_t index, CciChar *buffer);
typedef int (*CciSetAttribute)(CciContext *context, const CciChar *name, const CciChar *value);
typedef int (*CciGetAttribute)(CciContext *context, const CciChar *name, CciChar *buffer,
                               int32_t length);
typedef void (*CciEvaluate)(CciContext *context, CciHostValue *first, CciHostValue *second,
                            CciMessage *message);

typedef struct NodeClassFunctionTable {
  CciCreateNodeContext createNodeContext; /* slot 1 */
  CciDeleteNodeContext deleteNodeContext; /* slot 2 */
  CciGetAttributeName getAttributeName;   /* slot 3 */
  CciSetAttribute setAttribute;           /* slot 4 */
  CciGetAttribute getAttribute;           /* slot 5 */
  CciEvaluate evaluate;                   /* slot 6 */
} NodeClassFunctionTable;

/* Every operation takes the return-code slot first; a null slot is accepted. */
CciFactory *cniCreateNodeFactory(int *rc, const CciChar *factoryName);
void cniDefineNodeClass(int *rc, CciFactory *factory, const CciChar *className,
                        NodeClassFunctionTable *table);

CciTerminal *cniCreateInputTerminal(int *rc, CciNode *nodeObject, const CciChar *name);
CciTerminal *cniCreateOutputTerminal(int *rc, CciNode *nodeObject, const CciChar *name);

CciElement *cniRootElement(int *rc, CciMessage *message);
CciElement *cniFirstChild(int *rc, CciElement *element);
CciElement *cniNextSibling(int *rc, CciElement *element);
/* Both write a terminated text into buffer, whose size is given in bytes, also on failure;
   they give the number of code units written before the terminator. */
int cniElementName(int *rc, CciElement *element, CciChar *buffer, int size);
int cniElementCharacterValue(int *rc, CciElement *element, CciChar *buffer, int size);

CciMessageContext *cniGetMessageContext(int *rc, CciMessage *message);
CciMessage *cniCreateMessage(int *rc, CciMessageContext *context);
void cniCopyElementTree(int *rc, CciElement *source, CciElement *target);
CciElement *cniCreateElementAsLastChild(int *rc, CciElement *parent);
void cniSetElementName(int *rc, CciElement *element, const CciChar *name);
void cniSetElementType(int *rc, CciElement *element, int type);
void cniSetElementCharacterValue(int *rc, CciElement *element, const CciChar *value, int length);
void cniWriteBuffer(int *rc, CciMessage *message);

int cniIsTerminalAttached(int *rc, CciTerminal *terminal);
int cniPropagate(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
                 CciMessage *message);
void cniDeleteMessage(int *rc, CciMessage *message);

/* One log entry. messageKey is an empty wide text; the entry's text is narrow and may be
   empty; the list of further texts is closed by a null pointer. */
void cciLog(int *rc, int logType, const char *fileName, int lineNumber, const CciChar *messageKey,
            const CciChar *messageSource, int messageNumber, const char *messageText,
            const char *closing);
void cciGetLastExceptionData(int *rc, CciExceptionData *data);
/* Raises the pending exception again; never returns. */
CCI_NORETURN void cciRethrowLastException(int *rc);

#ifdef __cplusplus
}
#endif

#endif
