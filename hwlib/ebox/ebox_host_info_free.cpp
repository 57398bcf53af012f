#include "ebox_internal.h"

#include <cstdlib>

void CORVEBoxHostInfoFree(EBOX_HOST_INFO *list)
{
    while (list != nullptr) {
        EBOX_HOST_INFO *next = list->Next;
        WLIBCSzListFree(list->DevList);
        // The inline handle is the record's; the chain after it is owned.
        CORVEBoxHandleFree(list->Handle.Next);
        free(list);
        list = next;
    }
}
