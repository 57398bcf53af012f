// Small routines the whole updater shares: running shell commands, unmounts
// and the update log.
#include "corelib.h"
#include "corv_conventions.h"
#include "corv_platform.h"
#include "exception_barrier.h"
#include "malloc_ptr.h"
#include "shell_command.h"
#include "updater.h"
#include "updater_held_dir.h"
#include "hwlib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>

namespace {

constexpr const char *kUpdateLog = "/var/log/corvupdate.log";
constexpr const char *kRootMountPoint = "/tmpRoot";

} // namespace

int UPDTShellStatus(const char *szCmd)
{
    const int waitStatus = system(szCmd);
    if (waitStatus == -1 || !WIFEXITED(waitStatus)) {
        return -1;
    }
    return WEXITSTATUS(waitStatus);
}

int UPDTExecute(const char *szCmd)
try {
    if (szCmd == nullptr) {
        return -1;
    }
    int status = UPDTShellStatus(szCmd);
    if (status != 0) {
        // The command may reach what the run holds through "/proc", which
        // means nothing once the run has ended: the log shows those names
        // as they are named now.
        CORV_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, UPDTShownName(szCmd).c_str(),
                 status);
        return -1;
    }
    return 0;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTUmount(const char *szMountPoint)
try {
    char szCmd[1024];
    const std::string mountPoint = corv::ShellQuote(szMountPoint != nullptr ? szMountPoint : "");
    if (!corv::FormatWhole(szCmd, sizeof szCmd, gIsNetInstall ? "/bin/umount -f %s" : "/bin/umount -R %s",
                           mountPoint.c_str())) {
        return -1;
    }
    int waitStatus = system(szCmd);
    if (waitStatus == -1) {
        return 255;
    }
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
} CORV_FAIL_ON_EXCEPTION(-1)

int UPDTMountRootPartition(const char *szDevPath)
try {
    char szCmd[1024];
    snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s > /dev/null 2>&1", kRootMountPoint);
    int status = UPDTShellStatus(szCmd);
    if (status != 0) {
        CORV_LOG("fail to make directory :%s", kRootMountPoint);
        return status;
    }
    const char *szDevice = szDevPath != nullptr ? szDevPath : "";
    FS_INFO *info = nullptr;
    const bool mounted = CORVFSInfoGet(kRootMountPoint, &info) == 1 && info != nullptr &&
                         strcmp(info->szDevice, szDevice) == 0;
    CORVFSInfoFree(info);
    if (mounted) {
        CORV_LOG("already mounted. dev=%s, path=%s", szDevice, kRootMountPoint);
        return 0;
    }
    const std::string device = corv::ShellQuote(szDevice);
    if (!corv::FormatWhole(szCmd, sizeof szCmd, "/bin/mount %s %s", device.c_str(), kRootMountPoint)) {
        CORV_LOG("mount root partition failed. devPath=%s, path=%s", szDevice, kRootMountPoint);
        return -1;
    }
    status = UPDTShellStatus(szCmd);
    if (status != 0) {
        CORV_LOG("mount root partition failed. devPath=%s, path=%s", szDevice, kRootMountPoint);
    }
    return status;
} CORV_FAIL_ON_EXCEPTION(-1)

void UPDTLogWrite(const char *szMessage)
{
    if (szMessage == nullptr) {
        return;
    }
    const size_t size = strlen(szMessage) + 24;
    corv::MallocPtr<char> line(static_cast<char *>(malloc(size)));
    if (!line) {
        return;
    }
    char szTime[64] = {};
    time_t now = CORVPlatformTime(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        strftime(szTime, sizeof szTime, "%Y/%m/%d %H:%M:%S", &local);
    }
    snprintf(line.get(), size, "%s\t%s", szTime, szMessage);
    WLIBCErrorLogSet(kUpdateLog, line.get());
}
