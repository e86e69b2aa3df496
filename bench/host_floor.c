/* The host floor: one pass over the result, building the node's output element by element. */
#include "bench/host_floor.h"

#include <lber.h>
#include <ldap.h>
#include <stdlib.h>
#include <string.h>

/* Texts of fewer units than this are widened on the stack. */
enum { SHORT_UNITS = 256, QUERY_BYTES = 1024 };

typedef struct HostFloorWalk {
  CciElement *results;
  BareTally *tally;
  int failed;
} HostFloorWalk;

static const CciChar QUERY[] = {'Q', 'u', 'e', 'r', 'y', 0};
static const CciChar BASE[] = {'B', 'a', 's', 'e', 0};
static const CciChar FILTER[] = {'F', 'i', 'l', 't', 'e', 'r', 0};
static const CciChar RESULTS[] = {'R', 'e', 's', 'u', 'l', 't', 's', 0};
static const CciChar ENTRY[] = {'E', 'n', 't', 'r', 'y', 0};
static const CciChar VALUE[] = {'V', 'a', 'l', 'u', 'e', 0};

static int sameName(const CciChar *a, const CciChar *b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

/* The child of `parent` with that name, or NULL. */
static CciElement *childNamed(int *rc, CciElement *parent, const CciChar *name) {
  CciChar buffer[SHORT_UNITS];
  for (CciElement *child = cniFirstChild(rc, parent); child != NULL;
       child = cniNextSibling(rc, child)) {
    cniElementName(rc, child, buffer, (int)sizeof buffer);
    if (*rc == CCI_SUCCESS && sameName(buffer, name)) {
      return child;
    }
  }
  return NULL;
}

/* The character value of `element` narrowed one byte per unit (the node's default text
   encoding), into `text`; 0 when it cannot be read whole. */
static int readNarrow(int *rc, CciElement *element, char *text) {
  CciChar wide[QUERY_BYTES];
  int units = cniElementCharacterValue(rc, element, wide, (int)sizeof wide);
  if (element == NULL || *rc != CCI_SUCCESS) {
    return 0;
  }
  for (int i = 0; i < units; i++) {
    if (wide[i] > 0xFF) {
      return 0;
    }
    text[i] = (char)wide[i];
  }
  text[units] = '\0';
  return 1;
}

/* A counted text up to its first zero byte, widened one unit per byte, into `shortText`
   or a heap block that the caller frees (*heap); NULL when the heap has no room. */
static const CciChar *widen(const struct berval *text, CciChar *shortText, CciChar **heap,
                            int *length) {
  size_t bytes = text->bv_len == 0 ? 0 : strnlen(text->bv_val, text->bv_len);
  CciChar *units = shortText;
  *heap = NULL;
  if (bytes >= SHORT_UNITS) {
    units = *heap = malloc((bytes + 1) * sizeof(CciChar));
    if (units == NULL) {
      return NULL;
    }
  }
  for (size_t i = 0; i < bytes; i++) {
    units[i] = (unsigned char)text->bv_val[i];
  }
  units[bytes] = 0;
  *length = (int)bytes;
  return units;
}

static CciElement *nameElement(int *rc, CciElement *parent, const CciChar *name) {
  CciElement *element = cniCreateElementAsLastChild(rc, parent);
  cniSetElementName(rc, element, name);
  cniSetElementType(rc, element, ELEMENT_TYPE_NAME);
  return element;
}

static void buildEntries(LDAP *connection, LDAPMessage *result, void *state) {
  HostFloorWalk *walk = state;
  int rc = CCI_SUCCESS;
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != NULL;
       entry = ldap_next_entry(connection, entry)) {
    walk->tally->entries++;
    CciElement *entryElement = nameElement(&rc, walk->results, ENTRY);
    BerElement *position = NULL;
    struct berval dn = {0, NULL};
    if (ldap_get_dn_ber(connection, entry, &position, &dn) == LDAP_SUCCESS) {
      for (;;) {
        struct berval name = {0, NULL};
        struct berval *values = NULL;
        int code = ldap_get_attribute_ber(connection, entry, position, &name, &values);
        if (code != LDAP_SUCCESS || name.bv_val == NULL) {
          break;
        }
        walk->tally->attributes++;
        CciChar shortText[SHORT_UNITS];
        CciChar *heap = NULL;
        int length = 0;
        const CciChar *wideName = widen(&name, shortText, &heap, &length);
        CciElement *attribute = nameElement(&rc, entryElement, wideName);
        free(heap);
        walk->failed |= wideName == NULL;
        for (size_t i = 0; values != NULL && values[i].bv_val != NULL; i++) {
          walk->tally->values++;
          walk->tally->bytes += (long)values[i].bv_len;
          CciElement *valueElement = nameElement(&rc, attribute, VALUE);
          CciElement *text = cniCreateElementAsLastChild(&rc, valueElement);
          cniSetElementType(&rc, text, ELEMENT_TYPE_VALUE);
          const CciChar *wide = widen(&values[i], shortText, &heap, &length);
          cniSetElementCharacterValue(&rc, text, wide, length);
          free(heap);
          walk->failed |= wide == NULL;
        }
        ber_memfree(values);
      }
    }
    if (position != NULL) {
      ber_free(position, 0);
    }
  }
  walk->failed |= rc != CCI_SUCCESS;
}

/* Fills the results element of a message whose question is `base` and `filter`; 0 when
   every element was made. */
typedef int (*FillResults)(CciElement *results, const char *base, const char *filter, void *state);

/* One message: the question read from `input`, a new message with a copy of the input and
   its results element filled by `fill`, written, propagated on `out` when it was filled
   whole, and deleted; 0 when it went. */
static int floorMessage(CciMessage *input, CciTerminal *out, FillResults fill, void *state) {
  int rc = CCI_SUCCESS;
  CciElement *inputRoot = cniRootElement(&rc, input);
  CciElement *query = childNamed(&rc, inputRoot, QUERY);
  char base[QUERY_BYTES];
  char filter[QUERY_BYTES];
  if (query == NULL || !readNarrow(&rc, childNamed(&rc, query, BASE), base) ||
      !readNarrow(&rc, childNamed(&rc, query, FILTER), filter)) {
    return -1;
  }
  CciMessage *output = cniCreateMessage(&rc, cniGetMessageContext(&rc, input));
  CciElement *outputRoot = cniRootElement(&rc, output);
  cniCopyElementTree(&rc, inputRoot, outputRoot);
  CciElement *results = nameElement(&rc, outputRoot, RESULTS);
  int whole = rc == CCI_SUCCESS && fill(results, base, filter, state) == 0;
  cniWriteBuffer(&rc, output);
  if (whole && rc == CCI_SUCCESS) {
    cniPropagate(&rc, out, NULL, NULL, output);
  }
  int propagated = whole && rc == CCI_SUCCESS;
  cniDeleteMessage(NULL, output);
  return propagated ? 0 : -1;
}

typedef struct SearchState {
  const BareDirectory *directory;
  LDAP *kept;
  BareTally *tally;
} SearchState;

static int searchResults(CciElement *results, const char *base, const char *filter, void *state) {
  SearchState *search = state;
  HostFloorWalk walk = {results, search->tally, 0};
  int searched = search->kept != NULL
                     ? bareSearch(search->kept, base, filter, buildEntries, &walk)
                     : bareCycle(search->directory, base, filter, buildEntries, &walk);
  return searched == 0 && !walk.failed ? 0 : -1;
}

int hostFloorMessage(const BareDirectory *directory, LDAP *kept, CciMessage *input,
                     CciTerminal *out, BareTally *tally) {
  SearchState search = {directory, kept, tally};
  return floorMessage(input, out, searchResults, &search);
}

typedef struct HeldAnswer {
  const HostFloorItem *items;
  size_t count;
} HeldAnswer;

static int replayAnswer(CciElement *results, const char *base, const char *filter, void *state) {
  (void)base;
  (void)filter;
  const HeldAnswer *answer = state;
  int rc = CCI_SUCCESS;
  CciElement *entry = NULL;
  CciElement *attribute = NULL;
  for (size_t i = 0; i < answer->count; i++) {
    const HostFloorItem *item = &answer->items[i];
    switch (item->kind) {
      case HOST_FLOOR_ENTRY:
        entry = nameElement(&rc, results, ENTRY);
        break;
      case HOST_FLOOR_ATTRIBUTE:
        attribute = nameElement(&rc, entry, item->text);
        break;
      default: {
        CciElement *text = cniCreateElementAsLastChild(&rc, nameElement(&rc, attribute, VALUE));
        cniSetElementType(&rc, text, ELEMENT_TYPE_VALUE);
        cniSetElementCharacterValue(&rc, text, item->text, item->length);
      }
    }
  }
  return rc == CCI_SUCCESS ? 0 : -1;
}

int hostFloorAnswerMessage(CciMessage *input, const HostFloorItem *items, size_t count,
                           CciTerminal *out) {
  HeldAnswer answer = {items, count};
  return floorMessage(input, out, replayAnswer, &answer);
}
