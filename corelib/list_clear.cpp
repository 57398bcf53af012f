/*
 * Empties a list in place, keeping its block size and sort mode.
 */
#include "corelib/szlist.h"
#include "szlist_internal.h"

void WLIBCSzListClear(SzList *list)
{
    if (list == nullptr) {
        return;
    }
    corv::szlist::InitHeader(list, list->total, list->mode);
}
