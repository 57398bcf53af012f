/*
 * Finds the SCSI host adapters behind a block device through sysfs and tells whether any of them
 * runs the named driver. The device path is cut to its last component and put into a glob over the
 * host's proc_name files. The first line of each match is read: files that fail to open are logged
 * and skipped, and other failed reads are skipped silently. The first name that matches returns 1.
 */
#include "disk_driver.h"

#include "disk_paths.h"
#include "file_util.h"
#include "glob_result.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace corv::disk {

int HostDriverIs(const char *szPath, const char *szDriver, const char *szUnit)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", szUnit, __LINE__);
        return -1;
    }
    char pattern[4096];
    snprintf(pattern, sizeof pattern, "/sys/block/%s/device/../../scsi_host/host*/proc_name", LastComponent(szPath));
    GlobResult hosts(pattern);
    if (hosts.status() != 0) {
        syslog(LOG_ERR, "%s:%d Can't get sata chip name from pattern %s", szUnit, __LINE__, pattern);
        return -1;
    }
    for (size_t i = 0; i < hosts.count(); ++i) {
        char line[16];
        // The 16-byte buffer holds at most 15 characters of the driver name, with the line end
        // kept.
        const LineRead read = ReadFirstLine(hosts[i], line, sizeof line, LineEnd::kKeep);
        if (read == LineRead::kNoFile) {
            syslog(LOG_ERR, "%s:%d can't open %s", szUnit, __LINE__, hosts[i]);
        }
        if (read != LineRead::kOk) {
            continue;
        }
        // The length compared is that of the line read, so szDriver may be longer than the name in
        // the file.
        if (std::strncmp(line, szDriver, std::strlen(line)) == 0) {
            return 1;
        }
    }
    return 0;
}

} // namespace corv::disk
