/*
 * Writes a disk's host name into the caller's buffer. The two entry points differ only in the
 * expansion-unit name lookup they hand to LocateHost, one checked and one not. Disks outside an
 * expansion unit take the board configuration's "upnpmodelname".
 */
#include "corelib/keyvalue.h"
#include "corv_conventions.h"
#include "hwlib/ebox.h"
#include "hwlib/disk.h"
#include "system_files.h"

#include <cstdio>

namespace {

using UnitNameGet = int (*)(const char *szDevice, char *szName, int cbName);

// The expansion unit's name for a disk in one, the appliance's model name
// (with the fallback) for any other disk.
int LocateHost(const char *szPath, char *szHost, int cbHost, int fallback, UnitNameGet unitNameGet)
{
    DISK_LOCATION location;
    // A null or empty buffer, or a path that doesn't parse into a location, gives -1 before
    // anything is written.
    if (szHost == nullptr || cbHost <= 0 || CORVDiskPathParse(szPath, &location) != 0) {
        CORV_LOG("Failed to parse disk path");
        return -1;
    }
    if (location.container == DISK_CONTAINER_EUNIT) {
        if (unitNameGet(szPath, szHost, cbHost) < 0) {
            // A failed unit-name lookup still succeeds with a made-up name; unit 2 becomes
            // "Enclosure-2".
            snprintf(szHost, static_cast<size_t>(cbHost), "%s-%d", "Enclosure", location.unit);
            CORV_LOG("Failed to get ebox name of disk: %s", szPath);
        }
        return 0;
    }
    // With fallback 0, a disk outside an expansion unit returns 0 and leaves szHost unwritten.
    // With fallback set, a missing model name gives -1.
    if (fallback && WLIBCFileGetKeyValue(corv::kBoardConf, "upnpmodelname", szHost, cbHost, 0) <= 0) {
        CORV_LOG("Failed to get value of %s in %s", "upnpmodelname", corv::kBoardConf);
        return -1;
    }
    return 0;
}

} // namespace

int CORVDiskLocateHostGet(const char *szPath, char *szHost, int cbHost, int fallback)
{
    return LocateHost(szPath, szHost, cbHost, fallback, CORVEBoxDiskUnitNameGet);
}

int CORVDiskLocateHostModelGet(const char *szPath, char *szHost, int cbHost, int fallback)
{
    return LocateHost(szPath, szHost, cbHost, fallback, CORVEBoxDiskUnitNameGetNoCheck);
}
