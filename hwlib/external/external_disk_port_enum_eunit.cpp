// The disks behind expansion units, as every chip's "corv_device_list"
// names them.
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "hwlib/port.h"
#include "sorted_dir.h"
#include "unique_fd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <fnmatch.h>

namespace {

constexpr int kDeviceListSize = 256;
constexpr int kNameSize = 16;

bool Opens(const char *szName)
{
    char path[kNameSize + 8];
    snprintf(path, sizeof path, "/dev/%s", szName);
    corv::UniqueFd fd(open(path, O_RDWR | O_CLOEXEC));
    return fd.valid();
}

enum class Append { Done, NoRoom };

// Appends "<name> " for each parsable element of one chip's list, which
// ends at the first element that does not parse or is not followed by a
// comma.
Append AppendUnitDisks(const char *szList, int checkOpen, char *szOut, int cbOut, bool *pWrote)
{
    const char *cursor = szList;
    for (;;) {
        char name[kNameSize];
        int consumed = 0;
        if (sscanf(cursor, "/dev/%15[a-zA-Z]%n", name, &consumed) != 1 || isalpha(cursor[consumed])) {
            // Longer names than the width are not cut into another device's name.
            return Append::Done;
        }
        if (!checkOpen || Opens(name)) {
            const size_t used = strlen(szOut);
            // The name, its blank and the NUL.
            if (used + strlen(name) + 2 > static_cast<size_t>(cbOut)) {
                CORV_ERR_SET(ERR_PORT_LIST_TOO_SMALL);
                return Append::NoRoom;
            }
            snprintf(szOut + used, static_cast<size_t>(cbOut) - used, "%s ", name);
            *pWrote = true;
        }
        if (cursor[consumed] != ',') {
            return Append::Done;
        }
        cursor += consumed + 1;
    }
}

} // namespace

int CORVExternalDiskPortEnumEunit(int checkOpen, char *szOut, int cbOut)
{
    if (szOut == nullptr || cbOut < 1) {
        CORV_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
    }
    szOut[0] = '\0';
    corv::SortedDir hosts("/sys/class/scsi_host/");
    if (hosts.Count() < 0) {
        return -1;
    }
    bool wrote = false;
    for (int i = 0; i < hosts.Count(); ++i) {
        const char *host = hosts.Name(i);
        if (fnmatch("host*", host, 0) != 0) {
            continue;
        }
        char infoPath[PATH_MAX];
        snprintf(infoPath, sizeof infoPath, "/sys/class/scsi_host/%s/corv_pm_info", host);
        char list[kDeviceListSize];
        if (WLIBCFileGetKeyValue(infoPath, "corv_device_list", list, sizeof list, 0) <= 0) {
            continue;
        }
        if (AppendUnitDisks(list, checkOpen, szOut, cbOut, &wrote) == Append::NoRoom) {
            return -1;
        }
    }
    return wrote ? 0 : -1;
}
