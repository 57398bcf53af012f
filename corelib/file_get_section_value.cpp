/*
 * Looks up one key in one section by loading the section into a temporary hash and copying the
 * value out.
 */
#include "container_ptr.h"
#include "corelib/keyvalue.h"
#include "corv_conventions.h"

#include <cstdio>
#include <memory>

int WLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             int cbValue)
{
    if (!CORV_ARG_NOT_NULL(szFile) || !CORV_ARG_NOT_NULL(szSection) || !CORV_ARG_NOT_NULL(szKey) ||
        !CORV_ARG_NOT_NULL(szValue) || !CORV_ARG_POSITIVE(cbValue)) {
        return -1;
    }
    corv::SzHashPtr hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        return -1;
    }
    // WLIBCFileGetSection takes the hash by address, so ownership leaves the smart pointer for the
    // call.
    SzHash *raw = hash.release();
    // The hash starts empty, so items counts only this section's pairs.
    int items = WLIBCFileGetSection(szFile, szSection, &raw);
    hash.reset(raw);
    // An empty section counts as missing.
    if (items <= 0) {
        CORV_ERR_SET(ERR_SECTION_NOT_FOUND);
        return -1;
    }
    const char *value = WLIBCSzHashGetValue(hash.get(), szKey);
    if (value == nullptr) {
        CORV_ERR_SET(ERR_KEY_NOT_FOUND);
        return -1;
    }
    // A long value is cut to cbValue-1 characters and still returns 0.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", value);
    return 0;
}
