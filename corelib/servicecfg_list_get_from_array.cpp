/*
 * Appends each string element of the array under szKey to *pList, unless the list already holds
 * that string. Items that are not strings are skipped, and a failed push is not reported.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"

int CORVServiceCfgListGetFromArray(json_object *pObj, const char *szKey, SzList **pList)
{
    if (!CORV_ARG_NOT_NULL(pObj) || !CORV_ARG_NOT_NULL(szKey) || !CORV_ARG_NOT_NULL(pList) ||
        !CORV_ARG_NOT_NULL(*pList)) {
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(pObj, szKey, &array) || !json_object_is_type(array, json_type_array)) {
        // A missing key or a value that is not an array returns 0, even when *pList already holds
        // entries.
        return 0;
    }
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) {
            continue;
        }
        const char *sz = json_object_get_string(item);
        if (WLIBCSzListFind(*pList, sz) < 0) {
            WLIBCSzListPush(pList, sz);
        }
    }
    // This is the list's total count, including entries the caller had already added, not the
    // number added here.
    return (*pList)->count;
}
