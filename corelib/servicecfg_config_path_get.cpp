#include "corelib/servicecfg.h"
#include "corv_conventions.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const kLayerPaths[] = {
    "/usr/corv/etc/corvservice.d/%s.cfg",
    "/usr/corv/etc/corvservice.override/%s.cfg",
    "/run/corvservice/service/%s.cfg",
};

// A service name is one path component: a name that climbs out of the
// layer's directory would let callers read, write or delete any file.
bool IsServiceName(const char *szServ)
{
    return *szServ != '\0' && std::strchr(szServ, '/') == nullptr && std::strcmp(szServ, ".") != 0 &&
           std::strcmp(szServ, "..") != 0;
}

} // namespace

int CORVServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath)
{
    if (!CORV_ARG_NOT_NULL(szServ) || !CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_POSITIVE(cbPath)) {
        return -1;
    }
    if (layer < SERVICE_CFG_LAYER_BASE || layer > SERVICE_CFG_LAYER_RUNTIME || !IsServiceName(szServ)) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    int n = std::snprintf(szPath, static_cast<size_t>(cbPath), kLayerPaths[layer], szServ);
    if (n < 0 || n >= cbPath) {
        // A cut path would name another file.
        CORV_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
