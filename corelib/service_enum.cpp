/*
 * Lists service names by taking the validated config paths from CORVServiceCfgEnum and pushing
 * each file name, without its directory and last four characters, onto the caller's list.
 */
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "container_ptr.h"

#include <cstdio>
#include <cstring>

int CORVServiceEnum(SzList **pList)
{
    if (!CORV_ARG_NOT_NULL(pList) || !CORV_ARG_NOT_NULL(*pList)) {
        return -1;
    }
    SzList *paths = WLIBCSzListAlloc(1024);
    if (paths == nullptr) {
        return -1;
    }
    // The list may move while it grows: own it once it is filled.
    const int result = CORVServiceCfgEnum(&paths);
    corv::SzListPtr owner(paths);
    if (result != 0) {
        return -1;
    }

    for (int i = 0; i < paths->count; ++i) {
        const char *path = WLIBCSzListGet(paths, i);
        if (path == nullptr) {
            continue;
        }
        const char *slash = std::strrchr(path, '/');
        const char *file = slash != nullptr ? slash + 1 : path;
        // Every enumerated file ends in ".cfg".
        const int length = static_cast<int>(std::strlen(file)) - 4;
        char name[255];
        // %.*s copies at most length bytes, and the 255-byte buffer cuts names longer than 254
        // bytes.
        std::snprintf(name, sizeof name, "%.*s", length, file);
        if (WLIBCSzListPush(pList, name) < 0) {
            // Names pushed before a failure stay in *pList.
            return -1;
        }
    }
    return 0;
}
