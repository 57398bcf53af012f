#include "updater_patch_trust.h"

#include "corv_conventions.h"
#include "shared_dir.h"

#include <cerrno>
#include <sys/stat.h>

bool UPDTPatchDirTrusted(const char *szPath)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (corv::IsRootOnlyDirectory(szPath)) {
        return true;
    }
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        return false;
    }
    CORV_LOG("the patch directory %s is not root's own directory that no other account can write (mode 0%o, "
             "owner %u): nothing in it is read or run",
             szPath, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
    errno = EPERM;
    return false;
}

bool UPDTPatchProgramTrusted(const char *szPath)
{
    if (szPath == nullptr) {
        return false;
    }
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        CORV_LOG("the patch's program %s cannot be looked at [%m]: nothing of the patch is run", szPath);
        return false;
    }
    if (corv::IsRootTrustedFile(szPath)) {
        return true;
    }
    const char *why = S_ISLNK(st.st_mode)       ? "a link"
                      : !S_ISREG(st.st_mode)    ? "not a regular file"
                      : st.st_uid != 0          ? "another account's file"
                                                : "a file its group or others may write";
    CORV_LOG("the patch's program %s is %s (mode 0%o, owner %u), not root's own regular file that no other "
             "account may write: nothing of the patch is run",
             szPath, why, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
    return false;
}
