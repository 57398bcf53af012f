/*
 * Enumerates the regular files in the base config directory and keeps those ending in ".cfg". Each
 * one is joined to the directory and checked with CORVServiceCfgValidate. Files that fail are
 * renamed into the error directory, so they no longer appear in the base directory. Files that
 * pass are pushed onto the caller's list as full paths.
 */
#include "corelib/keyvalue.h"
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "servicecfg_internal.h"
#include "container_ptr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using corv::servicecfg::kBaseDir;
using corv::servicecfg::kErrorDir;

namespace {

// Full paths of 255 bytes or more are skipped, not cut.
constexpr size_t kPathBytes = 255;

bool EndsInCfg(const char *szName)
{
    const size_t length = std::strlen(szName);
    // For "a.cfg" (length 5) the test compares from index 1; a file named ".cfg" also passes, with
    // an empty service name.
    return length >= 4 && std::strcmp(szName + length - 4, ".cfg") == 0;
}

// Invalid base files go aside so that later enumerations skip them.
void MoveAside(const char *szPath, const char *szName)
{
    // A failed mkdir is only logged, and the rename is still tried.
    if (mkdir(kErrorDir, 0755) != 0) {
        CORV_LOG("Failed to mkdir [%s] errno=%d/%m", kErrorDir, errno);
    }
    char target[kPathBytes];
    int n = std::snprintf(target, sizeof target, "%s/%s", kErrorDir, szName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
        // A target path that is too long leaves the file where it is, so later enumerations
        // validate it again.
        return;
    }
    // rename replaces a file of the same name already in the error directory.
    if (rename(szPath, target) != 0) {
        CORV_LOG("Failed to move file [%s] to [%s] errno=%d/%m", szPath, target, errno);
    }
}

} // namespace

int CORVServiceCfgEnum(SzList **pList)
{
    if (!CORV_ARG_NOT_NULL(pList) || !CORV_ARG_NOT_NULL(*pList)) {
        return -1;
    }
    SzList *names = WLIBCSzListAlloc(1024);
    if (names == nullptr) {
        return -1;
    }
    // The list may move while it grows: own it once it is filled.
    const int found = WLIBCFileEnumDir(kBaseDir, nullptr, &names, FILE_ENUM_REG);
    corv::SzListPtr owner(names);
    if (found < 0) {
        return -1;
    }

    for (int i = 0; i < names->count; ++i) {
        const char *name = WLIBCSzListGet(names, i);
        if (name == nullptr || !EndsInCfg(name)) {
            continue;
        }
        char path[kPathBytes];
        int n = std::snprintf(path, sizeof path, "%s/%s", kBaseDir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            // A cut path would name another file.
            continue;
        }
        if (CORVServiceCfgValidate(path) != 0) {
            MoveAside(path, name);
        } else if (WLIBCSzListPush(pList, path) < 0) {
            // Paths pushed before a failed push stay in *pList.
            return -1;
        }
    }
    return 0;
}
