/*
 * Splits a device or partition name into its disk name, written to szDevName, and its partition
 * number, which is returned. 0 means no number followed the name, and -1 means bad arguments, a
 * failed scan or a caught exception.
 */
#include "corv_conventions.h"
#include "exception_barrier.h"
#include "hwlib/disk.h"
#include "shared/disk_names.h"

#include <cstring>

int CORVDevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName)
try {
    if (!CORV_ARG_NOT_NULL(szDevPartName) || !CORV_ARG_NOT_NULL(szDevName) || !CORV_ARG_POSITIVE(cbDevName)) {
        return -1;
    }
    const char *name = corv::disk::StripDev(szDevPartName);
    // SCSI disk names end in letters, so their partition number follows at
    // once; the others put a 'p' before it.
    const bool scsiStyle = std::strncmp(name, "sd", 2) == 0 || std::strncmp(name, "isd", 3) == 0;
    int partition = 0;
    // The split rule chosen above decides where the disk name ends and the number begins;
    // szDevName is filled even when no number follows.
    int fields = corv::disk::ScanNameAndNumber(name, scsiStyle ? corv::disk::NameSplit::kBeforeDigit
                                                               : corv::disk::NameSplit::kBeforeP,
                                               szDevName, cbDevName, &partition);
    if (fields == -1) {
        CORV_LOG("Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
    // A second scanned field is the partition number; a name with none, such as a whole disk,
    // yields 0, so partition 0 and no partition look the same.
    return fields == 2 ? partition : 0;
} CORV_FAIL_ON_EXCEPTION(-1)
