// The ports disks sit behind: where a block device sits on the board
// (internal bay, eSATA port, expansion unit, USB port, M.2 slot, ...), the
// devices of a port, and the adapter cards' capabilities on this appliance
// model.
#pragma once

#include "corelib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum DISK_PORT_TYPE {
    DISK_PORT_UNKNOWN = 0,
    DISK_PORT_INTERNAL = 1,
    DISK_PORT_ESATA = 2,
    DISK_PORT_EUNIT = 3,
    DISK_PORT_USB = 4,
    DISK_PORT_BOOT = 5,
    DISK_PORT_ISOLATED = 6,
    DISK_PORT_CACHE = 7,
    DISK_PORT_OTHER = 8,
    DISK_PORT_SD = 9,
    DISK_PORT_BLOCKED = 10,
    DISK_PORT_SYSTEM = 11,
} DISK_PORT_TYPE;

int CORVExternalDiskPortCheck(const char *szDevice);
int ExternalDiskPortCfgCheck(const char *szName);
// Appends the names under the patterns whose port type is one of rgTypes
// (null: any but DISK_PORT_BLOCKED).
int CORVDiskPathGlobAndPortCheck(const SzList *pslPatterns, const int *rgTypes, int cTypes, SzList **ppslOut);
int CORVExternalDiskPortEnum(int portType, SzList **ppslOut);
int CORVExternalM2SataDiskEnum(SzList **ppslOut);
int CORVExternalDiskListEnum(SzList **ppslOut);
int CORVExternalInternalDiskEnum(SzList **ppslOut);
int CORVExternalInstallDiskEnum(SzList **ppslOut);
// The disks behind expansion units: their names without "/dev/", each
// followed by a blank. With checkOpen set, only names whose device opens.
// 0 when at least one name was written; -1 (0x0D00 null output, 0xBE00 the
// names do not fit).
int CORVExternalDiskPortEnumEunit(int checkOpen, char *szOut, int cbOut);

// 1 supported, 0 not, -1 error. szSuffix: "sup_sata" or "sup_nvme".
int CORVExternalAdapterCardConfGet(const char *szCard, const char *szSuffix);

#ifdef __cplusplus
}
#endif
