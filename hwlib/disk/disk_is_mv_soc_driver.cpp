/*
 * Tells whether the disk's host driver line reads "mvSata", using the shared driver check.
 */
#include "corv_conventions.h"
#include "hwlib/disk.h"
#include "shared/disk_driver.h"

int CORVDiskIsMvSocDriver(const char *szPath)
{
    return corv::disk::HostDriverIs(szPath, "mvSata\n", CORV_SOURCE_FILE);
}
