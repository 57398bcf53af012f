/*
 * Creates an empty, unsorted list in one malloc'd block. Any size below the minimum, including 0
 * or a negative one, is raised to the minimum.
 */
#include "corelib/szlist.h"
#include "corv_conventions.h"
#include "szlist_internal.h"

#include <cstdlib>

SzList *WLIBCSzListAlloc(int size)
{
    int total = size < corv::szlist::kMinSize ? corv::szlist::kMinSize : size;
    auto *list = static_cast<SzList *>(std::malloc(static_cast<size_t>(total)));
    if (list == nullptr) {
        CORV_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    corv::szlist::InitHeader(list, total, SZLIST_UNSORTED);
    return list;
}
