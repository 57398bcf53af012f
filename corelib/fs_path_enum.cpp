/*
 * Lists mount points from the mount table into a caller's list, skipping aufs mounts and those a
 * filter rejects by directory prefix or by read-only or read-write option.
 */
#include "corelib/fs.h"
#include "corv_conventions.h"
#include "mount_table.h"

#include <cstring>

namespace {

// A null filter or zero flags pass whatever the prefix allows; otherwise the options must begin
// with "ro" or "rw" and the matching flag must be set.
bool Wanted(const FSPathFilter *filter, const struct mntent *entry)
{
    if (filter == nullptr) {
        return true;
    }
    if (filter->szPrefix != nullptr &&
        std::strncmp(entry->mnt_dir, filter->szPrefix, std::strlen(filter->szPrefix)) != 0) {
        return false;
    }
    return filter->flags == 0 || (std::strncmp(entry->mnt_opts, "ro", 2) == 0 && (filter->flags & FS_PATH_RO) != 0) ||
           (std::strncmp(entry->mnt_opts, "rw", 2) == 0 && (filter->flags & FS_PATH_RW) != 0);
}

} // namespace

// Returns 0 once all wanted directories are pushed, or -1 on a bad list, an unreadable table or a
// failed push.
int CORVFSPathEnum(const FSPathFilter *filter, SzList **pList)
{
    if (pList == nullptr || *pList == nullptr) {
        CORV_LOG_AT(LOG_DEBUG, "bad parameter");
        return -1;
    }
    corv::MountTable table;
    if (!table.IsOpen()) {
        CORV_LOG_AT(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    while (const struct mntent *entry = table.Next()) {
        if (std::strcmp(entry->mnt_type, "aufs") == 0 || !Wanted(filter, entry)) {
            continue;
        }
        // A list cut short by memory would pass for the whole answer.
        if (WLIBCSzListPush(pList, entry->mnt_dir) < 0) {
            return -1;
        }
    }
    return 0;
}
