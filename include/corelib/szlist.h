// The string list: one heap block holding its header, the item pointers and
// copies of the item strings, freed with one call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sort modes.
enum {
    SZLIST_UNSORTED = 0,
    SZLIST_SORT_STRCMP = 1,
    SZLIST_SORT_CASE = 16,
};

// Flag of WLIBCSzListOr: build the union in a new list, leave the destination.
enum { SZLIST_OR_NEW_LIST = 0x1000 };

// Item pointers grow upwards after the header; the strings are packed
// downwards from the block's end. The block's last byte always holds a NUL:
// the placeholder that stands for a gap item in an unsorted list.
typedef struct SzList {
    int32_t total;      // bytes of the whole block
    int32_t count;      // items
    int32_t free;       // unused bytes between the item array and the strings
    int32_t mode;       // 0, 1 or 16
    char *top;          // lowest byte used by the string area
    char *placeholder;  // the shared empty string
    char *items[];
} SzList;

// Callers read count and items directly and change the list only through
// these routines. An item pointer stays valid until the next routine that may
// move the block (insert, push, union, expansion) or the list is freed.
SzList *WLIBCSzListAlloc(int size);
void WLIBCSzListFree(SzList *list);
void WLIBCSzListClear(SzList *list);
const char *WLIBCSzListGet(const SzList *list, int index);
int WLIBCSzListInsert(SzList **pList, int index, const char *sz);
int WLIBCSzListPush(SzList **pList, const char *sz);
int WLIBCSzListInsertFirst(SzList **pList, const char *sz);
const char *WLIBCSzListRemove(SzList *list, int index);
const char *WLIBCSzListRemoveFirst(SzList *list);
const char *WLIBCSzListRemoveLast(SzList *list);
int WLIBCSzListFind(const SzList *list, const char *sz);
int WLIBCSzListCaseFind(const SzList *list, const char *sz);
void WLIBCSzListSort(SzList *list, int mode);
void WLIBCSzListCompact(SzList *list);
SzList *WLIBCSzListOr(SzList **pDest, const SzList *src, int flags);
int WLIBCSzListDump2Str(const SzList *list, const char *szSep, char *szBuf, int cbBuf);
SzList *WLIBCSzListExpand(SzList *list);
// Returns the index of an equal item in [low, high], or the one's complement
// of the insertion point.
int WLIBCSzListBinarySearch(const SzList *list, int high, int low, const char *sz, int caseInsensitive);

#ifdef __cplusplus
}
#endif
