/*
 * Loads one layer of a service's configuration and merges the layers into one object. The base
 * layer must exist as a regular file, parse to an object and pass validation. A missing or
 * unparsable override or runtime layer counts as an empty object, while one that parses to
 * something other than an object is deleted. The merged view starts from the base and lays
 * override, then runtime, over it. Each top-level member in a later layer replaces the earlier one
 * whole.
 */
#include "corelib/keyvalue.h"
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"
#include "servicecfg_internal.h"

#include <unistd.h>

using corv::servicecfg::kPathBytes;

json_object *CORVServiceCfgRootObjectGet(const char *szServ, int layer)
{
    if (!CORV_ARG_NOT_NULL(szServ)) {
        return nullptr;
    }
    char path[kPathBytes];
    if (CORVServiceCfgConfigPathGet(layer, szServ, path, sizeof path) != 0) {
        CORV_LOG("Fail to get config for service [%s]", szServ);
        return nullptr;
    }
    const bool regular = WLIBCFileIsRegular(path) == 1;
    // Only the base layer is required to exist.
    if (layer == SERVICE_CFG_LAYER_BASE && !regular) {
        CORV_LOG("service config for service [%s] is not exist", szServ);
        return nullptr;
    }

    // A missing or unparsable layer counts as an empty one.
    corv::JsonPtr obj(regular ? json_object_from_file(path) : nullptr);
    if (!obj) {
        obj.reset(json_object_new_object());
        if (!obj) {
            CORV_LOG("Failed to create json object for service [%s]", szServ);
            return nullptr;
        }
    }

    if (layer != SERVICE_CFG_LAYER_BASE) {
        if (!json_object_is_type(obj.get(), json_type_object)) {
            // The service falls back to its base configuration from now on.
            CORV_LOG("Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ, layer,
                     path);
            // After the unlink, later reads find this layer missing and use an empty object; for
            // this call, the null result makes the merge skip the layer.
            unlink(path);
            return nullptr;
        }
        return obj.release();
    }

    if (!json_object_is_type(obj.get(), json_type_object)) {
        CORV_LOG("Incorrect object format on service [%s]", szServ);
        return nullptr;
    }
    // Validation reads and parses the file again by path, separately from obj.
    if (CORVServiceCfgValidate(path) != 0) {
        CORV_LOG("Failed to validate service file [%s]", path);
        return nullptr;
    }
    return obj.release();
}

json_object *CORVServiceCfgMergedObjectGet(const char *szServ)
{
    if (!CORV_ARG_NOT_NULL(szServ)) {
        return nullptr;
    }
    corv::JsonPtr base(CORVServiceCfgRootObjectGet(szServ, SERVICE_CFG_LAYER_BASE));
    if (!base) {
        return nullptr;
    }
    for (int layer : {SERVICE_CFG_LAYER_OVERRIDE, SERVICE_CFG_LAYER_RUNTIME}) {
        corv::JsonPtr overlay(CORVServiceCfgRootObjectGet(szServ, layer));
        // A null overlay from a failed read is ignored by the merge, so the layers below it stay
        // in effect.
        CORVServiceCfgObjectMerge(overlay.get(), base.get());
    }
    return base.release();
}

void CORVServiceCfgObjectMerge(json_object *pOverlay, json_object *pTarget)
{
    if (pOverlay == nullptr || pTarget == nullptr || !json_object_is_type(pOverlay, json_type_object) ||
        !json_object_is_type(pTarget, json_type_object)) {
        return;
    }
    // Whole members replace the target's: no deep merge.
    json_object_object_foreach(pOverlay, key, value)
    {
        // Example: base {"a":{"x":1,"y":2}} under override {"a":{"x":3}} gives a = {"x":3}; y is
        // lost.
        json_object_object_del(pTarget, key);
        // json_object_get adds a reference, so the value survives when the overlay is released.
        json_object_object_add(pTarget, key, json_object_get(value));
    }
}
