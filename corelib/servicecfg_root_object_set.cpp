/*
 * Writes a service layer's JSON object to its config file. RootObjectSet turns the service and
 * layer into a path and hands it to CORVServiceCfgFileWrite. That function makes the file's
 * directory if it is missing, writes the object as pretty-printed JSON through AtomicRewrite, and
 * commits with the caller's effective user and group and mode 0644. DirPart gives the directory to
 * create.
 */
#include "corelib/fs.h"
#include "corelib/servicecfg.h"
#include "corv_conventions.h"
#include "json_ptr.h"
#include "servicecfg_internal.h"
#include "atomic_rewrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using corv::servicecfg::kPathBytes;

namespace {

// The directory part of szPath, as dirname gives it.
bool DirPart(const char *szPath, char *szDir, size_t cbDir)
{
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr) {
        // A path with no slash lies in the current directory.
        return std::snprintf(szDir, cbDir, ".") > 0;
    }
    // "/x.cfg" gives "/", and "/a/b.cfg" gives "/a" (length 2).
    size_t length = slash == szPath ? 1 : static_cast<size_t>(slash - szPath);
    if (length >= cbDir) {
        return false;
    }
    std::memcpy(szDir, szPath, length);
    szDir[length] = '\0';
    return true;
}

} // namespace

int CORVServiceCfgFileWrite(const char *szPath, json_object *pObj)
{
    if (!CORV_ARG_NOT_NULL(szPath) || !CORV_ARG_CHECK(NULL != pObj, pObj)) {
        return -1;
    }
    char dir[kPathBytes];
    if (!DirPart(szPath, dir, sizeof dir)) {
        CORV_LOG("faild to get dir path [%s]", szPath);
        return -1;
    }
    // A failed mkdir, other than one for a directory that already exists, is only logged, and the
    // write is still tried.
    if (CORVFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        CORV_LOG("CORVFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", dir, WLIBCErrCodeGet(),
                 corv::PrintableFile(WLIBCErrFileGet()), WLIBCErrLineGet());
    }

    // Synced before the rename: a power cut leaves the old layer or the new
    // one, never an empty file.
    corv::AtomicRewrite rewrite;
    int code = rewrite.Open(szPath);
    if (code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    // The returned text belongs to pObj and stays valid only while pObj is unchanged.
    const char *text = json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PRETTY);
    if (text == nullptr || std::fputs(text, rewrite.Stream()) == EOF) {
        CORV_ERR_SET(ERR_WRITE);
        return -1;
    }
    // Nothing takes the place of the old file until Commit succeeds.
    code = rewrite.Commit(geteuid(), getegid(), 0644);
    if (code != 0) {
        CORV_ERR_SET(code);
        return -1;
    }
    return 0;
}

int CORVServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer)
{
    if (!CORV_ARG_NOT_NULL(szServ) || !CORV_ARG_NOT_NULL(pObj)) {
        return -1;
    }
    char path[kPathBytes];
    if (CORVServiceCfgConfigPathGet(layer, szServ, path, sizeof path) != 0) {
        return -1;
    }
    return CORVServiceCfgFileWrite(path, pObj);
}
