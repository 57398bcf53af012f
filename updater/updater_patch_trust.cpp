#include "updater_patch_trust.h"

#include "corv_conventions.h"
#include "shared_dir.h"
#include "unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

void LogRefusedDir(const char *szPath, const struct stat &st)
{
    CORV_LOG("the patch directory %s is not root's own directory that no other account can write (mode 0%o, "
             "owner %u): nothing in it is read or run",
             szPath, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
}

bool ProgramTrusted(const char *szPath, const char *szShown, bool required)
{
    if (szPath == nullptr) {
        return false;
    }
    const char *shown = szShown != nullptr ? szShown : szPath;
    struct stat st{};
    if (lstat(szPath, &st) != 0) {
        if (errno == ENOENT && !required) {
            return true;
        }
        CORV_LOG("the patch's program %s cannot be looked at [%m]: nothing of the patch is run", shown);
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
             shown, why, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
    return false;
}

} // namespace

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
    LogRefusedDir(szPath, st);
    errno = EPERM;
    return false;
}

corv::UniqueFd UPDTPatchDirOpen(const char *szPath)
{
    if (!UPDTPatchDirTrusted(szPath)) {
        return {};
    }
    corv::UniqueFd dir(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir.valid() || fstat(dir.get(), &st) != 0) {
        return {};
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        LogRefusedDir(szPath, st);
        errno = EPERM;
        return {};
    }
    return dir;
}

bool UPDTPatchProgramTrusted(const char *szPath, const char *szShown)
{
    return ProgramTrusted(szPath, szShown, false);
}

bool UPDTPatchProgramStands(const char *szPath)
{
    return ProgramTrusted(szPath, nullptr, true);
}
