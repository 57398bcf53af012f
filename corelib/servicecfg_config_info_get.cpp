/*
 * Maps each config info type to a key, an optional parent object and the layer that a set writes
 * to. A get looks the type up in this table, reads the merged configuration, steps into the parent
 * object when the row names one, and appends the strings of the array under the key to the
 * caller's list. CORVServiceCfgConfigInfoSet uses the same rows to write a single layer.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"
#include "servicecfg_internal.h"

namespace {

// Searched in this order; each type names exactly one row.
const ServiceCfgInfo kInfoTable[] = {
    {SERVICE_CFG_INFO_VOLUME, "volume", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_SHARE, "share", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_CUSTOM, "custom", nullptr, SERVICE_CFG_LAYER_RUNTIME},
    {SERVICE_CFG_INFO_UPSTART, "upstart", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_SYSV, "sysv", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_REQUIRED_SERVICE, "required_corvservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_CONFLICT_SERVICE, "conflict_corvservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_FIREWALL_SECTION_MAP, "firewall_section_map", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_INFO_REQUEST_SERVICE, "request_service", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {0, nullptr, nullptr, 0},
};

} // namespace

// The table ends with an all-zero row, so a reader walks it until szKey is null.
const ServiceCfgInfo *CORVServiceCfgInfoTableGet(void)
{
    return kInfoTable;
}

int CORVServiceCfgConfigInfoGet(const char *szServ, int type, SzList **pList)
{
    if (!CORV_ARG_NOT_NULL(szServ) || !CORV_ARG_NOT_NULL(pList) || !CORV_ARG_NOT_NULL(*pList)) {
        return -1;
    }
    const ServiceCfgInfo *row = corv::servicecfg::FindInfoRow(type);
    if (row == nullptr) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    corv::JsonPtr merged(CORVServiceCfgMergedObjectGet(szServ));
    if (!merged) {
        return -1;
    }
    if (!json_object_is_type(merged.get(), json_type_object)) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    json_object *container = merged.get();
    // When the parent member is absent, the call succeeds and leaves the list as it was.
    if (row->szParent != nullptr && !json_object_object_get_ex(merged.get(), row->szParent, &container)) {
        return 0;
    }
    // A parent that exists but is not an object is a format error, not an empty result.
    if (!json_object_is_type(container, json_type_object)) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    // The list's total count from the helper is folded into 0 for success.
    return CORVServiceCfgListGetFromArray(container, row->szKey, pList) < 0 ? -1 : 0;
}
