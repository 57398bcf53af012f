/*
 * Copies the string under a top-level key of the merged configuration into szValue. It returns 1
 * when the key is found, 0 when it is absent and -1 on failure or when the value is not a string.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"

#include <cstdio>

int CORVServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szValue, int cbValue)
{
    if (!CORV_ARG_NOT_NULL(szServ) || !CORV_ARG_NOT_NULL(szKey) || !CORV_ARG_NOT_NULL(szValue) ||
        !CORV_ARG_POSITIVE(cbValue)) {
        return -1;
    }
    corv::JsonPtr merged(CORVServiceCfgMergedObjectGet(szServ));
    if (!merged) {
        return -1;
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(merged.get(), szKey, &member)) {
        return 0;
    }
    if (!json_object_is_type(member, json_type_string)) {
        CORV_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    // A longer value is cut to cbValue - 1 bytes without an error, and 1 is still returned.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", json_object_get_string(member));
    return 1;
}
