/*
 * Replaces the string array for one info type in the single layer named by the type's row, not in
 * the merged view. The layer file is read, or started empty, and the parent object is created when
 * it is missing or is not an object. The key is then removed and written again as a new array, and
 * the whole layer is written back. A failure before the write leaves the file untouched.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"
#include "servicecfg_internal.h"

int CORVServiceCfgConfigInfoSet(const char *szServ, int type, const SzList *values)
{
    if (!CORV_ARG_NOT_NULL(szServ)) {
        return -1;
    }
    const ServiceCfgInfo *row = corv::servicecfg::FindInfoRow(type);
    if (row == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::JsonPtr root(CORVServiceCfgRootObjectGet(szServ, row->layer));
    if (!root) {
        CORV_LOG("Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }

    json_object *container = root.get();
    if (row->szParent != nullptr) {
        if (!json_object_object_get_ex(root.get(), row->szParent, &container) ||
            !json_object_is_type(container, json_type_object)) {
            // A parent that is not an object is replaced, and any data it held is lost.
            container = json_object_new_object();
            if (container == nullptr) {
                CORV_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            // root takes the reference to container, so container is freed with root on every
            // later return.
            json_object_object_add(root.get(), row->szParent, container);
        }
    }
    // The key is always removed first, so a null or empty values list leaves it absent in this
    // layer.
    json_object_object_del(container, row->szKey);
    if (values != nullptr && values->count > 0) {
        json_object *array = json_object_new_array();
        if (array == nullptr) {
            CORV_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The array is attached before it is filled; container owns it from here.
        json_object_object_add(container, row->szKey, array);
        for (int i = 0; i < values->count; ++i) {
            const char *sz = WLIBCSzListGet(values, i);
            // A null entry in the list is written as an empty string.
            json_object *item = json_object_new_string(sz != nullptr ? sz : "");
            if (item == nullptr || json_object_array_add(array, item) != 0) {
                // item was not taken by the array, so its reference is dropped here.
                json_object_put(item);
                CORV_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
    }
    return CORVServiceCfgRootObjectSet(szServ, root.get(), row->layer);
}
