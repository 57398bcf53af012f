#include "corv_platform.h"
#include "ha_log.h"
#include "halib/package.h"
#include "halib/resource_lock.h"
#include "halib/work_dir.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct LockRow {
    HAResourceLockType type;
    const char *path;
};

constexpr LockRow kLockTable[] = {
    {HA_LOCK_SPACE, HA_STATE_DIR ".ha.space.lock"},
    {HA_LOCK_HDINFOSET, HA_STATE_DIR ".ha.hdinfoset.lock"},
    {HA_LOCK_MDINFOSET, HA_STATE_DIR ".ha.mdinfoset.lock"},
    {HA_LOCK_IFINFOSET, HA_STATE_DIR ".ha.ifinfoset.lock"},
    {HA_LOCK_NODEINFOSET, HA_STATE_DIR ".ha.nodeinfoset.lock"},
    {HA_LOCK_UPGRADE, HA_STATE_DIR ".ha.upgrade.lock"},
    {HA_LOCK_CORVLOG_SEND, HA_STATE_DIR ".ha.corvlog.send.lock"},
    {HA_LOCK_SPACE_CHECK_TASK, HA_STATE_DIR ".ha.space.check.task.lock"},
    {HA_LOCK_LOAD_OVERVIEW, HA_STATE_DIR ".ha.load_overview.lock"},
    {HA_LOCK_LOAD_SPACE, HA_STATE_DIR ".ha.load_space.lock"},
    {HA_LOCK_CRM_OPERATION, HA_STATE_DIR ".ha.crm_operation.lock"},
    {HA_LOCK_DISK_INFO, HA_STATE_DIR ".ha.disk_info.lock"},
    {HA_LOCK_HB_OPERATION, HA_STATE_DIR ".ha.hb_operation.lock"},
    {HA_LOCK_USER_ACTION_IMPACT_CONF, HA_STATE_DIR ".ha.user_action_impact_conf.lock"},
    {HA_LOCK_HOTSPARE_CONF, HA_STATE_DIR ".ha.hotspare_conf.lock"},
    {HA_LOCK_SWITCHOVER_CHECK, HA_STATE_DIR ".ha.switchover.check.lock"},
};
static_assert(std::size(kLockTable) == HA_LOCK_TYPES);

constexpr useconds_t kLockRetryMicros = 1000000;

// The lock files lie in the cluster's work directory, made root's own before
// the first one is opened: nobody else can then put a link, a FIFO or a file
// of their own at a lock's name. A new lock file only root may open (another
// account that could open it could hold the lock), and a lock file is never
// emptied: another program may keep something in it.
FILE *OpenLockFile(const char *szPath)
{
    corv::UniqueFd fd(open(szPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st{};
    if (fd.valid() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    if (!fd.valid()) {
        return nullptr;
    }
    FILE *stream = fdopen(fd.get(), "r+");
    if (stream != nullptr) {
        fd.release();
    }
    return stream;
}

} // namespace

int HAResourceLockIndex(int type)
{
    for (size_t row = 0; row < std::size(kLockTable); ++row) {
        if (kLockTable[row].type == type) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

int HAResourceLock(FILE **pHandle, int type, int retries)
{
    if (pHandle == nullptr) {
        HA_ERROR("Error parameter");
        return -1;
    }
    const int row = HAResourceLockIndex(type);
    if (row < 0) {
        HA_ERROR("Error file lock type : %d", type);
        return -1;
    }
    if (HAWorkDirMake() != 1) {
        HA_ERROR("failed to lock %s: no directory of root's for it", kLockTable[row].path);
        return -1;
    }
    const char *path = kLockTable[row].path;
    FILE *stream = OpenLockFile(path);
    if (stream == nullptr) {
        HA_ERROR("failed to fopen %s, errno=%m", path);
        return -1;
    }
    for (long long tries = 1;; ++tries) {
        if (flock(fileno(stream), LOCK_EX | LOCK_NB) == 0) {
            *pHandle = stream;
            return 0;
        }
        if (retries >= 0 && tries == static_cast<long long>(retries) + 1) {
            break;
        }
        CORVPlatformRetryPause(kLockRetryMicros);
    }
    // Only the stream opened here is closed: the caller's handle stays.
    std::fclose(stream);
    return -1;
}

int HAResourceUnlock(FILE **pHandle)
{
    if (pHandle == nullptr || *pHandle == nullptr) {
        return -1;
    }
    if (flock(fileno(*pHandle), LOCK_UN) != 0) {
        HA_ERROR("failed to unlock, errno=%m");
    }
    std::fclose(*pHandle);
    *pHandle = nullptr;
    return 0;
}
